// The least a KISS client built like the program can do with a frame: one
// Asio coroutine on one thread reads the TNC and appends each read to a
// file. station_bench runs it on the same paced frames as the program, so
// the cost of waking up, reading and appending on this machine is printed
// beside the program's own figure.
//
//   bare_reader <tnc port on 127.0.0.1> <file to append to>
//
// It ends when the TNC closes the connection.
#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace asio = boost::asio;

namespace {

asio::awaitable<void> read_and_append(asio::ip::tcp::socket socket, int fd) {
    std::array<char, 8192> buffer;
    for (;;) {
        const auto [ec, n] = co_await socket.async_read_some(asio::buffer(buffer), asio::as_tuple(asio::use_awaitable));
        if (ec) co_return;
        std::string_view rest(buffer.data(), n);
        while (!rest.empty()) {
            const auto written = ::write(fd, rest.data(), rest.size());
            if (written <= 0) co_return;
            rest.remove_prefix(static_cast<std::size_t>(written));
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: bare_reader <tnc port on 127.0.0.1> <file to append to>\n");
        return 2;
    }
    const int fd = ::open(argv[2], O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        std::perror(argv[2]);
        return 1;
    }
    asio::io_context io(1);
    asio::ip::tcp::socket socket(io);
    boost::system::error_code ec;
    socket.connect({asio::ip::address_v4::loopback(), static_cast<unsigned short>(std::atoi(argv[1]))}, ec);
    if (ec) {
        std::fprintf(stderr, "bare_reader: %s\n", ec.message().c_str());
        return 1;
    }
    asio::co_spawn(io, read_and_append(std::move(socket), fd), asio::detached);
    io.run();
    ::close(fd);
    return 0;
}
