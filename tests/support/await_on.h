#pragma once
// Running the core's coroutines from a plain test thread.
#include <chrono>
#include <future>
#include <optional>
#include <type_traits>
#include <thread>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "station/runtime.h"
#include "support/patience.h"

namespace vyr::test {

// Runs the awaitable on the runtime and waits for its result.
template <typename T>
T await_on(Runtime& rt, boost::asio::awaitable<T> op) {
    if constexpr (std::is_void_v<T>) {
        boost::asio::co_spawn(rt.executor(), std::move(op), boost::asio::use_future).get();
    } else {
        // Wrapped, so results without a default constructor come back too.
        auto wrapped = [](boost::asio::awaitable<T> inner) -> boost::asio::awaitable<std::optional<T>> {
            co_return co_await std::move(inner);
        };
        return std::move(*boost::asio::co_spawn(rt.executor(), wrapped(std::move(op)), boost::asio::use_future).get());
    }
}

// Polls `pred` until it holds or the limit passes; the predicate's last answer.
template <typename Pred>
bool wait_until(Pred pred, std::chrono::milliseconds limit = std::chrono::milliseconds(5000)) {
    const auto end = std::chrono::steady_clock::now() + patience(limit);
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end) return pred();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

}  // namespace vyr::test
