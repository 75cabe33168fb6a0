#include "board/store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>

#include "board/board_json.h"
#include "logs/daily_log.h"
#include "logs/utf8.h"

namespace vyr {
namespace {

namespace fs = std::filesystem;

std::string errno_text(int err) { return std::generic_category().message(err); }

std::optional<std::string> write_whole_file(const fs::path& path, std::string_view text) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return errno_text(errno);
    while (!text.empty()) {
        const auto n = ::write(fd, text.data(), text.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            const int err = errno;
            ::close(fd);
            return errno_text(err);
        }
        text.remove_prefix(static_cast<std::size_t>(n));
    }
    if (::close(fd) != 0) return errno_text(errno);
    return std::nullopt;
}

BoardWriteError write_text_atomic(const fs::path& path, const std::string& text) {
    const auto temp = board_temp_path(path);
    if (const auto err = write_whole_file(temp, text))
        return "write " + temp.string() + ": " + *err;
    if (::rename(temp.c_str(), path.c_str()) == 0) return std::nullopt;
    std::error_code ignored;
    fs::remove(path, ignored);
    if (::rename(temp.c_str(), path.c_str()) == 0) return std::nullopt;
    return "rename to " + path.string() + ": " + errno_text(errno);
}

// Copies `file` to its backup when the file exists.
BoardWriteError backup_existing(const fs::path& file) {
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0) return std::nullopt;
    std::error_code ec;
    const auto backup = board_backup_path(file);
    fs::copy_file(file, backup, fs::copy_options::overwrite_existing, ec);
    if (ec) return "copy to " + backup.string() + ": " + ec.message();
    return std::nullopt;
}

template <class Serialize>
BoardWriteError serialize_and_write(const fs::path& path, Serialize&& serialize) {
    std::string text;
    try {
        text = serialize();
    } catch (const std::exception& e) {
        return std::string("serialize: ") + e.what();
    }
    return write_text_atomic(path, text);
}

}  // namespace

fs::path board_backup_path(const fs::path& file) { return fs::path(file.string() + ".bak"); }
fs::path board_temp_path(const fs::path& file) { return fs::path(file.string() + ".tmp"); }

BoardWriteError write_board_data(const fs::path& path, const BbsData& data) {
    return serialize_and_write(path, [&] { return board_data_to_text(data.messages, data.next_id); });
}

BoardWriteError write_heard_list(const fs::path& path, const HeardList& heard) {
    return serialize_and_write(path, [&] { return heard_list_to_text(heard); });
}

BoardWriteError save_board_data(const BoardStore& store) {
    if (auto err = backup_existing(store.data_file)) return err;
    return serialize_and_write(store.data_file,
                               [&] { return board_data_to_text(store.messages, store.next_id); });
}

void record_heard(BoardStore& store, std::string_view callsign) {
    store.heard[utf8_lossy(callsign)] = board_timestamp();
    auto err = backup_existing(store.heard_file);
    if (!err) err = write_heard_list(store.heard_file, store.heard);
    if (err) log_raw("Message board: heard save failed: " + *err);
}

std::string board_timestamp() { return local_time_text("%m/%d/%y %H:%M:%S"); }

}  // namespace vyr
