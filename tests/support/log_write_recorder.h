#pragma once
// Records the daily-log writes that hold a receive loop's dump label ("KISS
// RX", "AGW RX"), for the tests of one read's entries reaching the raw log
// in one write. Recording stops when the recorder goes; what it recorded is
// shared with the writer thread, which may still hold the function a moment
// after it is taken back.
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <unistd.h>

#include "files/file_write.h"

namespace vyr::test {

class LogWriteRecorder {
public:
    explicit LogWriteRecorder(std::string label) {
        testing_only::set_write_function(
            [label = std::move(label), writes = writes_](int fd, const void* data, std::size_t size) -> ssize_t {
                const std::string_view text(static_cast<const char*>(data), size);
                if (text.find(label) != std::string_view::npos) {
                    std::lock_guard lock(writes->mutex);
                    writes->texts.emplace_back(text);
                }
                return ::write(fd, data, size);
            });
    }
    ~LogWriteRecorder() { stop(); }
    LogWriteRecorder(const LogWriteRecorder&) = delete;
    LogWriteRecorder& operator=(const LogWriteRecorder&) = delete;

    void stop() { testing_only::set_write_function({}); }

    // The writes recorded so far that held the label, in order.
    std::vector<std::string> writes() const {
        std::lock_guard lock(writes_->mutex);
        return writes_->texts;
    }

private:
    struct Writes {
        std::mutex mutex;
        std::vector<std::string> texts;
    };
    std::shared_ptr<Writes> writes_ = std::make_shared<Writes>();
};

}  // namespace vyr::test
