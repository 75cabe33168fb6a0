#pragma once
// Data files ("settings.json", "history.json", the board files) are written
// whole through a temporary file and a rename, never in place, and every
// read-modify-write of one file holds that file's process-wide lock.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "text/json.h"

namespace vyr {

// The process-wide lock of one data file, held for as long as the object
// lives. The lock is recursive, so a body that holds it may call helpers
// that take it again (a save that loads, a load that repairs).
class FileLock {
public:
    FileLock(FileLock&&) noexcept = default;
    FileLock& operator=(FileLock&&) noexcept = default;

private:
    friend FileLock lock_data_file(const std::filesystem::path& path);
    friend std::optional<FileLock> try_lock_data_file(const std::filesystem::path& path);
    explicit FileLock(std::recursive_mutex& m) : lock_(m) {}
    explicit FileLock(std::unique_lock<std::recursive_mutex> lock) : lock_(std::move(lock)) {}
    std::unique_lock<std::recursive_mutex> lock_;
};

// Takes the lock of the file at `path`; waits while another thread holds it.
// Every spelling of one path (relative, with "..") names the same lock.
// Never hold it across a co_await or a sleep.
[[nodiscard]] FileLock lock_data_file(const std::filesystem::path& path);
// The same lock when no other thread holds it; none, without waiting, when
// one does (a writer may hold it across its syncs to the disk).
[[nodiscard]] std::optional<FileLock> try_lock_data_file(const std::filesystem::path& path);

// The temporary file a write goes through: the path's text followed by
// ".tmp" ("settings.json" -> "settings.json.tmp").
std::filesystem::path temp_path_for(const std::filesystem::path& path);

// Which step of an atomic write failed, with the system's (or the JSON
// writer's) message. Callers turn it into their own error texts.
struct AtomicWriteError {
    enum class Step { CreateDir, Serialize, ReadSource, WriteTemp, Rename };
    Step step;
    std::string message;
};

struct AtomicWriteOptions {
    // Create the target's folder (and its parents) first.
    bool create_parent_dirs = false;
};

// Writes `text` to the temporary file, flushes it to disk, renames it over
// `path` and flushes the folder. When the rename fails the target is removed
// and the rename tried once more. Takes the file's lock for the duration. A
// temporary file that could not be written whole is removed.
std::optional<AtomicWriteError> write_text_atomic(const std::filesystem::path& path, std::string_view text,
                                                  AtomicWriteOptions options = {});

// Makes `backup` a copy of `file` the same way: the copy is written beside
// it (`backup` + ".tmp"), flushed and renamed over it, so a backup is always
// whole, the older one or the new one, whatever stops the copy (a full disk,
// a kill). A failed rename keeps the older backup. `file` is read as every
// data file is (files/regular_file.h): what is no regular file fails the
// ReadSource step. Takes the backup's lock; the caller holds the file's.
std::optional<AtomicWriteError> replace_backup_atomic(const std::filesystem::path& file,
                                                      const std::filesystem::path& backup);

// Pretty JSON (two blanks per level, no final line break) written as above.
// A value that cannot be serialised (invalid UTF-8 in a text) fails at the
// Serialize step and touches no file.
std::optional<AtomicWriteError> write_json_atomic(const std::filesystem::path& path, const Json& value,
                                                  AtomicWriteOptions options = {});

// The texts of the settings and history files for a failed write, with the
// file's label: "Failed to create {label} dir: {message}", "Failed to
// serialize {label}: {message}", "Failed to write {label}: {message}".
std::string data_file_write_error(std::string_view label, const AtomicWriteError& error);

// True when the file's metadata can be read (it exists and can be stat'ed).
bool file_metadata_readable(const std::filesystem::path& path);

// What tells one version of a file from another without reading it. Every
// atomic write makes a new inode and an edit in place changes the times, so
// an equal identity means the same bytes.
struct FileIdentity {
    std::uint64_t device = 0, inode = 0, size = 0;
    std::int64_t modified_s = 0, modified_ns = 0, changed_s = 0, changed_ns = 0;
    bool operator==(const FileIdentity&) const = default;
};

// The identity of a regular file; none when there is none to look at.
std::optional<FileIdentity> file_identity(const std::filesystem::path& path);

namespace testing_only {
// Replaces rename(2) for the atomic writer; returns 0 or sets errno and
// returns -1. An empty function restores the real call.
using RenameFunction = std::function<int(const char* from, const char* to)>;
void set_rename_function(RenameFunction fn);
}  // namespace testing_only

}  // namespace vyr
