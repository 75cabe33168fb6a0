#pragma once
// What others may plant at a data file's name instead of a file: a FIFO, a
// folder, a symbolic link to a FIFO. A read that opens such a FIFO the
// ordinary way waits for a writer for good; an in-process test bounds that
// wait and then lets the reader go, so a fault shows as a failure rather
// than a hung test.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <string>
#include <thread>

namespace vyr::test {

enum class Planted { Fifo, Folder, LinkToFifo };

inline constexpr Planted kEveryPlanted[] = {Planted::Fifo, Planted::Folder, Planted::LinkToFifo};

inline std::string planted_name(Planted kind) {
    switch (kind) {
        case Planted::Fifo: return "a FIFO";
        case Planted::Folder: return "a folder";
        case Planted::LinkToFifo: return "a symbolic link to a FIFO";
    }
    return {};
}

// How the program names what it found there: a link is followed.
inline std::string planted_found(Planted kind) { return kind == Planted::Folder ? "a folder" : "a FIFO"; }

// The FIFO a planted link leads to, beside the name.
inline std::filesystem::path link_target_of(const std::filesystem::path& path) {
    return path.string() + ".fifo";
}

inline void plant(Planted kind, const std::filesystem::path& path) {
    switch (kind) {
        case Planted::Fifo: ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0) << path; break;
        case Planted::Folder: std::filesystem::create_directory(path); break;
        case Planted::LinkToFifo:
            ASSERT_EQ(::mkfifo(link_target_of(path).c_str(), 0600), 0) << path;
            std::filesystem::create_symlink(link_target_of(path), path);
            break;
    }
}

// Opens every FIFO in `folder` for writing and closes it again: a reader
// held in its open goes on and reads an empty file.
inline void let_fifo_readers_go(const std::filesystem::path& folder) {
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
        if (!entry.is_fifo(ec)) continue;
        const int fd = ::open(entry.path().c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) ::close(fd);
    }
}

// Runs `work` on a thread of its own; true when it ended within `limit`.
// Past that, the FIFOs of `folder` let it go, again and again until it ends.
inline bool ends_within(std::chrono::milliseconds limit, const std::filesystem::path& folder,
                        const std::function<void()>& work) {
    std::promise<void> done;
    auto ended = done.get_future();
    std::thread worker([&] {
        work();
        done.set_value();
    });
    const bool in_time = ended.wait_for(limit) == std::future_status::ready;
    while (ended.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready) let_fifo_readers_go(folder);
    worker.join();
    return in_time;
}

}  // namespace vyr::test
