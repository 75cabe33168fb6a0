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
#include "board/shared_store.h"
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

// Puts `count` readable messages, numbered from 1, on the board every link
// of the data folder uses.
inline void fill_shared_board(const std::filesystem::path& folder, std::uint32_t count) {
    const auto store = open_board_store(folder)->lock();
    for (std::uint32_t id = 1; id <= count; ++id)
        store->messages.push_back(make_message(id, "QQ0AAA", "ALL", "03/01/25 10:00:00",
                                               "bulletin " + std::to_string(id), "body of " + std::to_string(id)));
    store->next_id = count + 1;
}

// The numbers of the messages read in a user's text ("MSG#n ..."), in order.
inline std::vector<int> messages_read(const std::string& text) {
    std::vector<int> out;
    static const std::regex read_line("MSG#([0-9]+) ");
    for (std::sregex_iterator it(text.begin(), text.end(), read_line), end; it != end; ++it)
        out.push_back(std::stoi((*it)[1]));
    return out;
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
