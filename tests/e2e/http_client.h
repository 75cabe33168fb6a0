#pragma once
// A small HTTP/1.1 and WebSocket client over plain sockets, so the
// end-to-end tests speak to the program exactly as a browser would.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace vyr::test {

class TcpClient {
public:
    // `receive_buffer`: the socket's receive buffer in bytes (SO_RCVBUF, set
    // before connecting, as a phone's small one is); 0 leaves the system's.
    explicit TcpClient(unsigned short port, int receive_buffer = 0) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        if (receive_buffer > 0)
            ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(port);
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
            connect_error_ = errno;
            ::close(fd_);
            fd_ = -1;
        }
        int one = 1;
        if (fd_ >= 0) ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    }
    ~TcpClient() {
        if (fd_ >= 0) ::close(fd_);
    }
    TcpClient(const TcpClient&) = delete;
    TcpClient& operator=(const TcpClient&) = delete;

    bool connected() const { return fd_ >= 0; }
    // The connect's errno when it failed (ECONNREFUSED: nothing listens).
    int connect_error() const { return connect_error_; }
    int fd() const { return fd_; }

    bool send_all(const std::string& data) {
        std::size_t sent = 0;
        while (sent < data.size()) {
            const auto n = ::send(fd_, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) return false;
            sent += static_cast<std::size_t>(n);
        }
        return true;
    }
    // From now on fill() takes no more than `bytes_per_second` on average, as
    // a browser on a slow link does; after `lasting`, as fast as bytes come.
    void pace_reads(std::size_t bytes_per_second,
                    std::chrono::steady_clock::duration lasting = std::chrono::steady_clock::duration::max()) {
        pace_ = bytes_per_second;
        paced_since_ = std::chrono::steady_clock::now();
        paced_until_ = lasting == std::chrono::steady_clock::duration::max() ? std::chrono::steady_clock::time_point::max()
                                                                             : paced_since_ + lasting;
        paced_bytes_ = 0;
    }
    // Appends what arrives within the timeout to `buffer_`; false on end or timeout.
    bool fill(int timeout_ms = 5000) {
        char buf[65536];
        const std::size_t room = pace_ > 0 ? paced_room(sizeof buf) : sizeof buf;
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, timeout_ms) <= 0) return false;
        const auto n = ::recv(fd_, buf, room, 0);
        if (n <= 0) {
            ended_ = true;
            return false;
        }
        buffer_.append(buf, static_cast<std::size_t>(n));
        paced_bytes_ += static_cast<std::size_t>(n);
        return true;
    }
    std::string& buffer() { return buffer_; }
    // The server ended the connection (or it failed).
    bool ended() const { return ended_; }

private:
    // What the pace allows now, at most `most`; waits until that is something.
    std::size_t paced_room(std::size_t most) {
        for (;;) {
            if (std::chrono::steady_clock::now() >= paced_until_) return most;
            const std::chrono::duration<double> since = std::chrono::steady_clock::now() - paced_since_;
            const auto allowed = static_cast<std::size_t>(since.count() * static_cast<double>(pace_));
            if (allowed > paced_bytes_) return std::min(most, allowed - paced_bytes_);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }

    int fd_ = -1;
    int connect_error_ = 0;
    std::string buffer_;
    bool ended_ = false;
    std::size_t pace_ = 0;  // bytes a second; 0: as fast as they come
    std::chrono::steady_clock::time_point paced_since_;
    std::chrono::steady_clock::time_point paced_until_;
    std::size_t paced_bytes_ = 0;
};

// Whether the server ended the connection within `limit`, looking without
// reading (reading would make the client a good one). A client that is not
// reading is reset, so it sees the end at once, ahead of what it left unread.
inline bool closed_by_server(int fd, std::chrono::milliseconds limit) {
    pollfd p{fd, POLLRDHUP, 0};
    return ::poll(&p, 1, static_cast<int>(limit.count())) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR));
}

struct HttpReply {
    int status = 0;  // 0: no complete answer
    std::map<std::string, std::string> headers;  // lower-case names
    std::string body;
    std::string header(const std::string& name) const {
        auto it = headers.find(name);
        return it == headers.end() ? "" : it->second;
    }
};

inline std::string lower_text(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}

// Reads one response with a Content-Length body from the connection; each
// wait for more bytes gives up after `timeout_ms`.
inline HttpReply read_reply(TcpClient& conn, int timeout_ms = 5000) {
    HttpReply reply;
    std::size_t head_end;
    while ((head_end = conn.buffer().find("\r\n\r\n")) == std::string::npos)
        if (!conn.fill(timeout_ms)) return reply;
    const std::string head = conn.buffer().substr(0, head_end);
    std::size_t line_end = head.find("\r\n");
    const std::string status_line = head.substr(0, line_end);
    std::size_t length = 0;
    while (line_end != std::string::npos && line_end < head.size()) {
        const auto next = head.find("\r\n", line_end + 2);
        const auto line = head.substr(line_end + 2, next == std::string::npos ? std::string::npos : next - line_end - 2);
        const auto colon = line.find(':');
        if (colon != std::string::npos) {
            auto value = line.substr(colon + 1);
            value.erase(0, value.find_first_not_of(' '));
            reply.headers[lower_text(line.substr(0, colon))] = value;
        }
        line_end = next;
    }
    if (auto it = reply.headers.find("content-length"); it != reply.headers.end()) length = std::stoul(it->second);
    while (conn.buffer().size() < head_end + 4 + length)
        if (!conn.fill(timeout_ms)) return reply;
    reply.body = conn.buffer().substr(head_end + 4, length);
    conn.buffer().erase(0, head_end + 4 + length);
    reply.status = std::stoi(status_line.substr(9, 3));
    return reply;
}

inline HttpReply http_request(unsigned short port, const std::string& method, const std::string& target,
                              const std::string& body = {}, const std::vector<std::string>& headers = {},
                              int timeout_ms = 5000) {
    TcpClient conn(port);
    if (!conn.connected()) return {};
    std::string request = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n";
    for (const auto& h : headers) request += h + "\r\n";
    if (!body.empty() || method == "POST") request += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    request += "Connection: close\r\n\r\n" + body;
    if (!conn.send_all(request)) return {};
    return read_reply(conn, timeout_ms);
}

inline HttpReply http_get(unsigned short port, const std::string& target, const std::vector<std::string>& headers = {}) {
    return http_request(port, "GET", target, {}, headers);
}

inline HttpReply invoke(unsigned short port, const std::string& body, int timeout_ms = 5000) {
    return http_request(port, "POST", "/api/invoke", body, {"Content-Type: application/json"}, timeout_ms);
}

// A WebSocket client: text messages in, close out.
class WsClient {
public:
    WsClient(unsigned short port, const std::vector<std::string>& headers = {}, int receive_buffer = 0)
        : conn_(port, receive_buffer) {
        if (!conn_.connected()) return;
        std::string request = "GET /ws HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                              "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                              "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n";
        for (const auto& h : headers) request += h + "\r\n";
        request += "\r\n";
        if (!conn_.send_all(request)) return;
        std::size_t head_end;
        while ((head_end = conn_.buffer().find("\r\n\r\n")) == std::string::npos)
            if (!conn_.fill()) return;
        handshake_ = conn_.buffer().substr(0, head_end);
        conn_.buffer().erase(0, head_end + 4);
        open_ = handshake_.rfind("HTTP/1.1 101", 0) == 0;
    }
    bool open() const { return open_; }
    // The connection has ended (rather than a wait having timed out).
    bool closed() const { return conn_.ended(); }
    const std::string& handshake() const { return handshake_; }
    int fd() const { return conn_.fd(); }
    // As TcpClient::pace_reads.
    void pace_reads(std::size_t bytes_per_second,
                    std::chrono::steady_clock::duration lasting = std::chrono::steady_clock::duration::max()) {
        conn_.pace_reads(bytes_per_second, lasting);
    }

    // The next text message, or nothing on close, error or timeout.
    std::optional<std::string> next_text(int timeout_ms = 5000) {
        for (;;) {
            auto frame = next_frame(timeout_ms);
            if (!frame) return std::nullopt;
            if (frame->first == 0x1) return frame->second;
            if (frame->first == 0x8) return std::nullopt;
        }
    }
    bool send_text(const std::string& text) { return send_frame(0x1, text); }
    bool send_close(const std::string& payload = std::string("\x03\xE8", 2)) { return send_frame(0x8, payload); }
    bool send_ping(const std::string& payload) { return send_frame(0x9, payload); }
    bool send_pong(const std::string& payload) { return send_frame(0xA, payload); }
    // Bytes as they are, for a test that writes many frames at once.
    bool send_raw(const std::string& bytes) { return conn_.send_all(bytes); }

    // The next frame of any kind as {opcode, payload}, or nothing on error
    // or timeout; a ping is answered on the way. Frames are parsed from `pos_` on; the buffer is compacted
    // only now and then, so a burst of small frames costs no quadratic copying.
    std::optional<std::pair<int, std::string>> next_frame(int timeout_ms = 5000) {
        auto& b = conn_.buffer();
        for (;;) {
            const std::size_t avail = b.size() - pos_;
            if (avail >= 2) {
                const char* p = b.data() + pos_;
                const auto b1 = static_cast<std::uint8_t>(p[1]);
                std::size_t header = 2;
                std::uint64_t len = b1 & 0x7F;
                if (len == 126) header = 4;
                if (len == 127) header = 10;
                if (avail >= header) {
                    if (len == 126) len = (std::uint64_t(std::uint8_t(p[2])) << 8) | std::uint8_t(p[3]);
                    if (len == 127) {
                        len = 0;
                        for (int i = 2; i < 10; ++i) len = (len << 8) | std::uint8_t(p[i]);
                    }
                    if (avail >= header + len) {
                        const int opcode = std::uint8_t(p[0]) & 0x0F;
                        std::string payload(p + header, len);
                        pos_ += header + len;
                        // As a browser does, whatever the page is doing.
                        if (opcode == 0x9) send_frame(0xA, payload);
                        return std::make_pair(opcode, payload);
                    }
                }
            }
            if (pos_ > 0 && pos_ * 2 >= b.size()) {
                b.erase(0, pos_);
                pos_ = 0;
            }
            if (!conn_.fill(timeout_ms)) return std::nullopt;
        }
    }

private:
    bool send_frame(int opcode, const std::string& payload) {
        std::string frame;
        frame += static_cast<char>(0x80 | opcode);
        const unsigned char mask[4] = {0x12, 0x34, 0x56, 0x78};
        if (payload.size() < 126) {
            frame += static_cast<char>(0x80 | payload.size());
        } else {
            frame += static_cast<char>(0x80 | 126);
            frame += static_cast<char>(payload.size() >> 8);
            frame += static_cast<char>(payload.size() & 0xFF);
        }
        frame.append(reinterpret_cast<const char*>(mask), 4);
        for (std::size_t i = 0; i < payload.size(); ++i) frame += static_cast<char>(payload[i] ^ mask[i % 4]);
        return conn_.send_all(frame);
    }

    TcpClient conn_;
    std::size_t pos_ = 0;
    std::string handshake_;
    bool open_ = false;
};

}  // namespace vyr::test
