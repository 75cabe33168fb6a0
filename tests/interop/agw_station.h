#pragma once
// The scripted station on the far side of the air: a small AGWPE client of
// a software TNC, written here with the test's own framing (independent of
// the program's), that registers a callsign, sends UI frames, connects,
// sends and receives connected data, and records everything its TNC
// reports, including every frame heard on the air as raw bytes.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "e2e/http_client.h"
#include "support/fake_agw_server.h"

namespace vyr::test {

// One AX.25 frame as heard on the air, read by this small decoder.
struct AirFrame {
    std::string dest, source;  // CALL or CALL-SSID
    std::vector<std::string> digis;
    std::uint8_t control = 0;
    std::optional<std::uint8_t> pid;
    std::string info;

    bool is_i() const { return (control & 0x01) == 0; }
    bool is_ui() const { return (control & 0xEF) == 0x03; }
    int ns() const { return (control >> 1) & 7; }
    std::string describe() const {
        std::ostringstream out;
        out << source << ">" << dest << " ctl 0x" << std::hex << int(control) << std::dec;
        if (is_i()) out << " I N(S)=" << ns();
        out << " \"" << printable(info) << "\"";
        return out.str();
    }
    static std::string printable(std::string_view text) {
        std::string out;
        for (unsigned char c : text) {
            if (c == '\r') out += "\\r";
            else if (c == '\n') out += "\\n";
            else if (c < 0x20 || c >= 0x7F) {
                static const char* digits = "0123456789ABCDEF";
                out += "\\x";
                out += digits[c >> 4];
                out += digits[c & 15];
            } else out += static_cast<char>(c);
        }
        return out;
    }
};

inline std::optional<AirFrame> decode_air_frame(std::span<const std::uint8_t> bytes) {
    std::vector<std::string> calls;
    std::size_t pos = 0;
    for (;;) {
        if (pos + 7 > bytes.size() || calls.size() == 10) return std::nullopt;
        std::string call;
        for (int i = 0; i < 6; ++i) {
            const char c = static_cast<char>(bytes[pos + i] >> 1);
            if (c != ' ') call += c;
        }
        const int ssid = (bytes[pos + 6] >> 1) & 0x0F;
        if (ssid) call += "-" + std::to_string(ssid);
        calls.push_back(call);
        const bool last = bytes[pos + 6] & 0x01;
        pos += 7;
        if (last) break;
    }
    if (calls.size() < 2 || pos >= bytes.size()) return std::nullopt;
    AirFrame f;
    f.dest = calls[0];
    f.source = calls[1];
    f.digis.assign(calls.begin() + 2, calls.end());
    f.control = bytes[pos++];
    if ((f.is_i() || f.is_ui()) && pos < bytes.size()) f.pid = bytes[pos++];
    f.info.assign(bytes.begin() + static_cast<std::ptrdiff_t>(pos), bytes.end());
    return f;
}

class AgwStation {
public:
    explicit AgwStation(std::uint16_t port) : conn_(port) {}

    bool connected() const { return conn_.connected(); }

    bool send(char kind, std::string_view from, std::string_view to, std::string_view data = {},
              std::uint8_t pid = 0xF0) {
        const auto frame = agw_server_frame(kind, from, to, data, pid);
        return conn_.send_all(std::string(frame.begin(), frame.end()));
    }

    // Registers the callsign and asks for every heard frame as raw bytes;
    // true once the TNC accepted the registration.
    bool register_call(const std::string& call) {
        if (!send('X', call, "") || !send('k', "", "")) return false;
        const auto reply = wait_for([&](const FakeAgwFrame& f) { return f.kind == 'X' && f.from == call; });
        return reply && !reply->data.empty() && reply->data[0] == 1;
    }

    // Waits for a reported frame that `accept` takes, among those already
    // received and those to come.
    template <typename Accept>
    std::optional<FakeAgwFrame> wait_for(Accept accept, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
        const auto end = std::chrono::steady_clock::now() + limit;
        for (std::size_t i = 0;; ++i) {
            while (i >= frames_.size()) {
                const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
                if (left.count() <= 0 || !pump(static_cast<int>(left.count()))) return std::nullopt;
            }
            if (accept(frames_[i])) return frames_[i];
        }
    }

    // Every frame heard on the air so far, decoded from the raw reports.
    std::vector<AirFrame> heard() const {
        std::vector<AirFrame> out;
        for (const auto& f : frames_) {
            if (f.kind != 'K' || f.data.empty()) continue;
            if (auto frame = decode_air_frame(std::span(f.data).subspan(1))) out.push_back(*frame);
        }
        return out;
    }
    template <typename Accept>
    std::optional<AirFrame> wait_heard(Accept accept, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
        const auto raw = wait_for(
            [&](const FakeAgwFrame& f) {
                if (f.kind != 'K' || f.data.empty()) return false;
                const auto frame = decode_air_frame(std::span(f.data).subspan(1));
                return frame && accept(*frame);
            },
            limit);
        if (!raw) return std::nullopt;
        return decode_air_frame(std::span(raw->data).subspan(1));
    }

    // The connected-mode text received from `remote` so far, all frames joined.
    std::string text_from(const std::string& remote) const {
        std::string out;
        for (const auto& f : frames_)
            if (f.kind == 'D' && f.from == remote) out += f.text();
        return out;
    }
    // Waits until the text from `remote` holds `needle` after position `from`.
    bool wait_text(const std::string& remote, const std::string& needle, std::size_t from = 0,
                   std::chrono::milliseconds limit = std::chrono::seconds(20)) {
        const auto end = std::chrono::steady_clock::now() + limit;
        for (;;) {
            const auto text = text_from(remote);
            if (text.size() >= from && text.find(needle, from) != std::string::npos) return true;
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            if (left.count() <= 0 || !pump(static_cast<int>(left.count()))) return false;
        }
    }

    // What the TNC reported, one line per frame, for a failure message.
    std::string describe() const {
        std::ostringstream out;
        for (const auto& f : frames_) {
            out << "  '" << static_cast<char>(f.kind) << "' " << f.from << ">" << f.to << " ";
            if (f.kind == 'K' && !f.data.empty()) {
                const auto frame = decode_air_frame(std::span(f.data).subspan(1));
                out << (frame ? frame->describe() : "(not AX.25)");
            } else {
                out << "\"" << AirFrame::printable(f.text()) << "\"";
            }
            out << "\n";
        }
        return out.str();
    }

private:
    bool pump(int timeout_ms) {
        if (!conn_.fill(timeout_ms)) return false;
        auto& buffer = conn_.buffer();
        deframer_.feed(std::span(reinterpret_cast<const std::uint8_t*>(buffer.data()), buffer.size()), frames_);
        buffer.clear();
        return true;
    }

    TcpClient conn_;
    AgwTestDeframer deframer_;
    std::vector<FakeAgwFrame> frames_;
};

}  // namespace vyr::test
