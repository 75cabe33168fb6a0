// Reads an /api/invoke body just under the 2 MiB limit made of small keys
// (the shape a hostile client sends to make every key lookup expensive) and
// then reads one argument out of it, as the dispatcher does. Reports the
// time of the best of five runs. Target: well under one second (0.5 s).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <variant>

#include "commands/args.h"
#include "web/invoke.h"

int main() {
    using namespace vyr;
    constexpr double target_seconds = 0.5;

    std::string body = R"({"cmd":"kiss_disconnect","args":{)";
    std::size_t keys = 0;
    while (body.size() < invoke_body_limit - 64) {
        if (keys > 0) body += ',';
        body += "\"k" + std::to_string(keys++) + "\":1";
    }
    body += R"(,"id":"link"}})";

    double best = 1e9;
    for (int run = 0; run < 5; ++run) {
        const auto start = std::chrono::steady_clock::now();
        const auto read = read_invoke_body(body);
        const auto* call = std::get_if<InvokeCall>(&read);
        if (call == nullptr || call->args.size() != keys + 1) {
            std::fprintf(stderr, "the body was not read\n");
            return 1;
        }
        const auto id = arg_string(call->args, "id");
        if (!id || *id != "link") {
            std::fprintf(stderr, "the argument was not found\n");
            return 1;
        }
        best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    std::printf("invoke body of %zu bytes, %zu keys: %.3f s (target below %.1f s)\n", body.size(), keys + 1, best,
                target_seconds);
    return best < target_seconds ? 0 : 1;
}
