#pragma once
// How long a test waits for what the program does in its own time. A
// sanitizer build runs the program many times slower (ThreadSanitizer five
// to fifteen times), so the waits for something to happen grow with it;
// what a test checks, and how long it waits to see that something does NOT
// happen, stay the same.
#include <chrono>

namespace vyr::test {

#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
inline constexpr int kSanitizerSlowdown = 10;
#else
inline constexpr int kSanitizerSlowdown = 1;
#endif

constexpr std::chrono::milliseconds patience(std::chrono::milliseconds wait) { return wait * kSanitizerSlowdown; }

}  // namespace vyr::test
