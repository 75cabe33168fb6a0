#pragma once
// What a write to a TNC came to. True when the bytes went out or were queued
// by the link's writer; false carries the sentence the operator is shown.
#include <optional>
#include <string>
#include <utility>

namespace vyr {

// The answer of every write to a link that has no writer, on both transports.
inline constexpr const char* kNotConnectedToTnc = "Not connected to TNC";

class WriteResult {
public:
    static WriteResult written() { return WriteResult(); }
    static WriteResult failed(std::string error) { return WriteResult(std::move(error)); }

    explicit operator bool() const { return !error_; }
    // The failure's sentence; empty when the write succeeded.
    const std::string& error() const {
        static const std::string none;
        return error_ ? *error_ : none;
    }

private:
    WriteResult() = default;
    explicit WriteResult(std::string error) : error_(std::move(error)) {}
    std::optional<std::string> error_;
};

}  // namespace vyr
