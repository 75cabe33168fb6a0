#include "files/data_dir.h"

#include <pwd.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "text/utf8.h"

namespace vyr {
namespace {

// A set-once cell: readers copy under a short lock, which is all the safe
// publication this needs (written once at start-up, read afterwards).
class FolderCell {
public:
    std::filesystem::path set_once(const std::filesystem::path& value) {
        std::lock_guard lock(mutex_);
        if (!value_) {
            value_ = value;
            generation_.fetch_add(1, std::memory_order_release);
        }
        return *value_;
    }
    std::optional<std::filesystem::path> get() const {
        std::lock_guard lock(mutex_);
        return value_;
    }
    void clear() {
        std::lock_guard lock(mutex_);
        if (!value_) return;
        value_.reset();
        generation_.fetch_add(1, std::memory_order_release);
    }
    // Odd while a value is set: set and clear alternate.
    std::uint64_t generation() const { return generation_.load(std::memory_order_acquire); }

private:
    mutable std::mutex mutex_;
    std::atomic<std::uint64_t> generation_{0};
    std::optional<std::filesystem::path> value_;
};

FolderCell& data_cell() {
    static FolderCell cell;
    return cell;
}
FolderCell& log_cell() {
    static FolderCell cell;
    return cell;
}

// Set, not empty and valid UTF-8; anything else counts as unset.
std::optional<std::string> usable_env(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0' || !is_valid_utf8(value)) return std::nullopt;
    return std::string(value);
}

// XDG_DATA_HOME, else the home folder's ".local/share", joined with "VyrDesktop".
std::filesystem::path per_user_data_dir(const std::optional<std::string>& home) {
    if (auto xdg = usable_env("XDG_DATA_HOME")) return std::filesystem::path(*xdg) / "VyrDesktop";
    if (home) return std::filesystem::path(*home) / ".local/share/VyrDesktop";
    return ".";
}

// The current user's home folder as the user database has it.
std::optional<std::string> user_database_home() {
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr)
        return std::nullopt;
    if (found->pw_dir == nullptr || *found->pw_dir == '\0' || !is_valid_utf8(found->pw_dir)) return std::nullopt;
    return std::string(found->pw_dir);
}

}  // namespace

std::filesystem::path data_dir_fallback() { return per_user_data_dir(usable_env("HOME")); }

std::filesystem::path desktop_data_dir_fallback() {
    auto home = usable_env("HOME");
    if (!home) home = user_database_home();
    return per_user_data_dir(home);
}

std::filesystem::path set_data_dir(const std::filesystem::path& dir) { return data_cell().set_once(dir); }
std::optional<std::filesystem::path> fixed_data_dir() { return data_cell().get(); }

std::filesystem::path data_dir() {
    if (auto dir = data_cell().get()) return *dir;
    return data_dir_fallback();
}

std::filesystem::path data_path(std::string_view file_name) { return data_dir() / file_name; }

std::string data_dir_key() {
    const auto generation = data_cell().generation();
    if (generation % 2 == 1) {
        // A fixed folder's key is its generation alone; every frame's
        // settings look-up asks for it, so each thread keeps the text.
        thread_local std::uint64_t known_generation = 0;
        thread_local std::string known_key;
        if (known_generation != generation) {
            known_key = "#" + std::to_string(generation);
            known_generation = generation;
        }
        return known_key;
    }
    std::string key = "#" + std::to_string(generation);
    for (const char* name : {"XDG_DATA_HOME", "HOME"}) {
        key += '\0';
        if (const char* value = std::getenv(name)) key += value;
    }
    return key;
}

std::filesystem::path set_log_dir(const std::filesystem::path& dir) { return log_cell().set_once(dir); }
std::optional<std::filesystem::path> fixed_log_dir() { return log_cell().get(); }
std::uint64_t log_dir_generation() { return log_cell().generation(); }

namespace testing_only {
void reset_folder_cells() {
    data_cell().clear();
    log_cell().clear();
}
}  // namespace testing_only

}  // namespace vyr
