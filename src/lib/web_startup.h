#pragma once
// The headless web mode: fixes the folders, writes the banners and
// "web-client.txt", and serves until the server ends.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace vyr {

// Blocks until the server ends; the error text, or nothing on success.
// `io_threads` run the network; blocking work has its own small pool.
std::optional<std::string> run_web(std::uint16_t port, const std::string& bind, std::size_t io_threads);

}  // namespace vyr
