#pragma once
// A board in a temporary data folder: config, a store with fixed-date
// messages, and a matcher for reply lines that carry the current time.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "board/board_config.h"
#include "board/message.h"
#include "board/session.h"
#include "board/store.h"
#include "files/daily_log.h"
#include "support/data_folder.h"

namespace vyr::test {

inline BbsMessage make_message(std::uint32_t id, std::string from, std::string to, std::string date,
                               std::string subject = "subj", std::string body = "body") {
    BbsMessage m;
    m.id = id;
    m.st = "P";
    m.from = std::move(from);
    m.to = std::move(to);
    m.date = std::move(date);
    m.subject = std::move(subject);
    m.body = std::move(body);
    return m;
}

// "{date}" in an expected line stands for any board time text.
inline bool line_matches(const std::string& expected, const std::string& actual) {
    if (expected.find("{date}") == std::string::npos) return expected == actual;
    std::string pattern;
    for (std::size_t pos = 0; pos < expected.size();) {
        if (expected.compare(pos, 6, "{date}") == 0) {
            pattern += R"(\d\d/\d\d/\d\d \d\d:\d\d:\d\d)";
            pos += 6;
            continue;
        }
        const char c = expected[pos++];
        if (std::string_view("\\^$.|?*+()[]{}").find(c) != std::string_view::npos) pattern += '\\';
        pattern += c;
    }
    return std::regex_match(actual, std::regex(pattern));
}

inline ::testing::AssertionResult lines_match(const std::vector<std::string>& expected,
                                              const std::vector<std::string>& actual) {
    bool ok = expected.size() == actual.size();
    for (std::size_t i = 0; ok && i < expected.size(); ++i) ok = line_matches(expected[i], actual[i]);
    if (ok) return ::testing::AssertionSuccess();
    auto failure = ::testing::AssertionFailure() << "expected:\n";
    for (const auto& l : expected) failure << "  [" << l << "]\n";
    failure << "actual:\n";
    for (const auto& l : actual) failure << "  [" << l << "]\n";
    return failure;
}

class BoardTest : public DataFolderTest {
protected:
    void SetUp() override {
        DataFolderTest::SetUp();
        store = BoardStore{};
        store.data_file = dir.path() / "pbbs_data.json";
        store.heard_file = dir.path() / "pbbs_heard.json";
        config.name = "QQ0BBS-1";
        config.sysops = {"QQ0SYS"};
        config.public_aliases = {"ALL", "CQ"};
    }

    static std::string raw_log() { return test::read_log(log_file_path("raw")); }

    BoardStore store;
    BoardConfig config;
};

}  // namespace vyr::test
