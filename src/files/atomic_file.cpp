#include "files/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>

#include "files/file_write.h"
#include "files/regular_file.h"
#include "text/json_text.h"

namespace vyr {
namespace {

struct LockRegistry {
    std::mutex mutex;
    // Entries are never removed: the program has a handful of data files.
    std::map<std::string, std::unique_ptr<std::recursive_mutex>> locks;
};

// Never destroyed: a board's heard writer may still take a file's lock
// while the process runs its exit handlers.
LockRegistry& registry() {
    static auto& r = *new LockRegistry;
    return r;
}

std::string lock_key(const std::filesystem::path& path) {
    std::error_code ec;
    auto absolute = std::filesystem::absolute(path, ec);
    if (ec) absolute = path;
    return absolute.lexically_normal().string();
}

std::mutex& rename_function_mutex() {
    static std::mutex m;
    return m;
}
testing_only::RenameFunction& rename_function() {
    static testing_only::RenameFunction fn;
    return fn;
}

int do_rename(const char* from, const char* to) {
    testing_only::RenameFunction fn;
    {
        std::lock_guard lock(rename_function_mutex());
        fn = rename_function();
    }
    return fn ? fn(from, to) : ::rename(from, to);
}

std::string errno_message(int err) { return std::generic_category().message(err); }

// The whole text to the temporary file, flushed to disk before the rename
// so a crash never leaves a renamed but empty file. A temporary file that
// could not be written whole is removed: on a full disk its part would only
// hold space the next try needs.
//
// The temporary file is always a new one: whatever holds its name is
// removed first, and the open creates the file or fails. A FIFO planted
// there would hold the open (and with it the save and the program's stop)
// for good; a symbolic link or a second name of another file would have the
// save overwrite that file.
std::optional<std::string> write_temp(const std::filesystem::path& temp, std::string_view text) {
    if (::unlink(temp.c_str()) != 0 && errno != ENOENT) return errno_message(errno);
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) return errno_message(errno);
    const auto fail = [&](int err) {
        ::close(fd);
        ::unlink(temp.c_str());
        return errno_message(err);
    };
    while (!text.empty()) {
        const auto n = file_write(fd, text.data(), text.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(errno);
        }
        if (n == 0) return fail(ENOSPC);
        text.remove_prefix(static_cast<std::size_t>(n));
    }
    if (::fsync(fd) != 0) return fail(errno);
    if (::close(fd) != 0) {
        const int err = errno;
        ::unlink(temp.c_str());
        return errno_message(err);
    }
    return std::nullopt;
}

// The rename is durable only once the folder's entry is on disk too. A
// folder that cannot be flushed (some file systems refuse) changes nothing
// about the write, which has happened.
void sync_parent_dir(const std::filesystem::path& path) {
    const auto parent = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
    const int fd = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

std::recursive_mutex& data_file_mutex(const std::filesystem::path& path) {
    auto& r = registry();
    std::lock_guard guard(r.mutex);
    auto& slot = r.locks[lock_key(path)];
    if (!slot) slot = std::make_unique<std::recursive_mutex>();
    return *slot;
}

}  // namespace

FileLock lock_data_file(const std::filesystem::path& path) { return FileLock(data_file_mutex(path)); }

std::optional<FileLock> try_lock_data_file(const std::filesystem::path& path) {
    std::unique_lock lock(data_file_mutex(path), std::try_to_lock);
    if (!lock.owns_lock()) return std::nullopt;
    return FileLock(std::move(lock));
}

std::filesystem::path temp_path_for(const std::filesystem::path& path) {
    auto temp = path;
    temp += ".tmp";
    return temp;
}

bool file_metadata_readable(const std::filesystem::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

std::optional<FileIdentity> file_identity(const std::filesystem::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    return FileIdentity{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
                        static_cast<std::uint64_t>(st.st_size), st.st_mtim.tv_sec, st.st_mtim.tv_nsec,
                        st.st_ctim.tv_sec, st.st_ctim.tv_nsec};
}

std::optional<AtomicWriteError> write_text_atomic(const std::filesystem::path& path, std::string_view text,
                                                  AtomicWriteOptions options) {
    const auto lock = lock_data_file(path);
    if (options.create_parent_dirs && path.has_parent_path()) {
        std::error_code ec;
        std::filesystem::create_directories(path.parent_path(), ec);
        if (ec) return AtomicWriteError{AtomicWriteError::Step::CreateDir, ec.message()};
    }
    const auto temp = temp_path_for(path);
    if (auto err = write_temp(temp, text)) return AtomicWriteError{AtomicWriteError::Step::WriteTemp, *err};
    if (do_rename(temp.c_str(), path.c_str()) == 0) {
        sync_parent_dir(path);
        return std::nullopt;
    }
    int err = errno;
    // Deliberate: a rename that failed because the temporary file is gone
    // (another writer already moved it) must not cost us the good target.
    if (err == ENOENT && !file_metadata_readable(temp)) {
        return AtomicWriteError{AtomicWriteError::Step::Rename, errno_message(err)};
    }
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
    if (do_rename(temp.c_str(), path.c_str()) == 0) {
        sync_parent_dir(path);
        return std::nullopt;
    }
    err = errno;
    return AtomicWriteError{AtomicWriteError::Step::Rename, errno_message(err)};
}

std::optional<AtomicWriteError> replace_backup_atomic(const std::filesystem::path& file,
                                                      const std::filesystem::path& backup) {
    const auto source = read_regular_file(file);
    if (!source.bytes) return AtomicWriteError{AtomicWriteError::Step::ReadSource, source.error};
    const auto lock = lock_data_file(backup);
    const auto temp = temp_path_for(backup);
    if (auto err = write_temp(temp, *source.bytes)) return AtomicWriteError{AtomicWriteError::Step::WriteTemp, *err};
    // Unlike a data file's write, a failed rename never removes the target
    // first: the older backup stays whole, and the copy goes.
    if (do_rename(temp.c_str(), backup.c_str()) != 0) {
        const int err = errno;
        ::unlink(temp.c_str());
        return AtomicWriteError{AtomicWriteError::Step::Rename, errno_message(err)};
    }
    sync_parent_dir(backup);
    return std::nullopt;
}

std::optional<AtomicWriteError> write_json_atomic(const std::filesystem::path& path, const Json& value,
                                                  AtomicWriteOptions options) {
    std::string text;
    try {
        text = value.dump(2);
    } catch (const Json::exception& e) {
        return AtomicWriteError{AtomicWriteError::Step::Serialize, json_error_message(e)};
    }
    return write_text_atomic(path, text, options);
}

std::string data_file_write_error(std::string_view label, const AtomicWriteError& error) {
    const std::string l(label);
    switch (error.step) {
        case AtomicWriteError::Step::CreateDir: return "Failed to create " + l + " dir: " + error.message;
        case AtomicWriteError::Step::Serialize: return "Failed to serialize " + l + ": " + error.message;
        case AtomicWriteError::Step::ReadSource:
        case AtomicWriteError::Step::WriteTemp:
        case AtomicWriteError::Step::Rename: break;
    }
    return "Failed to write " + l + ": " + error.message;
}

namespace testing_only {
void set_rename_function(RenameFunction fn) {
    std::lock_guard lock(rename_function_mutex());
    rename_function() = std::move(fn);
}
}  // namespace testing_only

}  // namespace vyr
