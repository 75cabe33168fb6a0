#pragma once
// A client that has been taking what it is sent for a while, up to now.
#include <chrono>

#include "web/client_activity.h"

namespace vyr::test {

inline void keep_taking(ClientActivity& activity) {
    using namespace std::chrono_literals;
    const auto now = ClientActivity::Clock::now();
    for (const auto back : {400ms, 200ms, 0ms}) activity.moved(now - back);
}

}  // namespace vyr::test
