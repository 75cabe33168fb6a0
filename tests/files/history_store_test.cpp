/*
 * Exercises the history store through one history.json in the fixture's data folder, checking both
 * the lists it returns and the exact text it leaves on disk. Tests seed the file through
 * save_history_file or with raw text, change it with save_history, remove_history or
 * clear_history, and read it back. The changing calls return an optional error text, so
 * ASSERT_FALSE on them means success. load_history turns a failed read into an empty list, whereas
 * read_history_file returns either the store or the error, so tests of failures look at both.
 */
#include "files/history_store.h"

#include <gtest/gtest.h>

#include <random>
#include <thread>

#include "files/daily_log.h"
#include "files/atomic_file.h"
#include "support/data_folder.h"
#include "support/planted_file.h"

namespace vyr::history {
namespace {

using test::read_file;
using test::write_file;
using List = std::vector<std::string>;

class HistoryStoreTest : public test::DataFolderTest {
protected:
    // Tests write, delete and read this path behind the store's back, so the name must stay the
    // one the store itself opens.
    std::filesystem::path file() const { return dir / "history.json"; }
};

// The list is compared after each save, not only at the end. Saving an equal value moves it: a, b,
// a gives b, a. With max 2, saving A, B, C drops from the front and leaves B, C. Equality is
// exact, so x, X and " x" stay three entries.
TEST_F(HistoryStoreTest, SaveMovesValueToEndAndKeepsNewestMax) {
    struct Step {
        std::string value;
        std::size_t max;
        List after;
    };
    const std::vector<std::vector<Step>> scenarios = {
        {{"a", 10, {"a"}}, {"b", 10, {"a", "b"}}, {"a", 10, {"b", "a"}}},
        {{"A", 2, {"A"}}, {"B", 2, {"A", "B"}}, {"C", 2, {"B", "C"}}},
        {{"x", 0, {}}},
        {{"x", 5, {"x"}}, {"X", 5, {"x", "X"}}, {" x", 5, {"x", "X", " x"}}},
    };
    for (const auto& steps : scenarios) {
        // The scenarios share the key "k", so without this a list would carry over into the next
        // one. Removing a file that does not exist is no error.
        std::filesystem::remove(file());
        for (const auto& step : steps) {
            ASSERT_FALSE(save_history("k", step.value, step.max));
            EXPECT_EQ(load_history("k"), step.after) << step.value;
        }
    }
    EXPECT_EQ(load_history_file().entries.count("k"), 1u) << "max 0 keeps the key with an empty list";
}

TEST_F(HistoryStoreTest, TwelveValuesWithMaxTenKeepThreeToTwelve) {
    // The tenth save fills the list; the eleventh pushes out 1 and the twelfth pushes out 2.
    for (int i = 1; i <= 12; ++i) ASSERT_FALSE(save_history("c1_msg", std::to_string(i), 10));
    EXPECT_EQ(load_history("c1_msg"), (List{"3", "4", "5", "6", "7", "8", "9", "10", "11", "12"}));
    EXPECT_EQ(load_history("C1_MSG"), List{}) << "keys are case-sensitive";
}

TEST_F(HistoryStoreTest, RemoveTakesFirstEqualEntryAndAlwaysWrites) {
    // The duplicate x has to be seeded as a whole store, because save_history would move the first
    // x to the end instead of adding a second.
    ASSERT_FALSE(save_history_file({{{"k", {"x", "y", "x"}}}}));
    ASSERT_FALSE(remove_history("k", "x"));
    EXPECT_EQ(load_history("k"), (List{"y", "x"}));
    ASSERT_FALSE(remove_history("k", "absent"));
    EXPECT_EQ(load_history("k"), (List{"y", "x"}));

    // With the file gone and nothing to remove, the call still succeeds, and the file it leaves
    // proves that it wrote.
    std::filesystem::remove(file());
    ASSERT_FALSE(remove_history("none", "x"));
    EXPECT_EQ(read_file(file()), "{\n  \"entries\": {}\n}");
}

TEST_F(HistoryStoreTest, ClearOneKeyOrEveryKey) {
    ASSERT_FALSE(save_history_file({{{"a", {"1"}}, {"b", {"2"}}}}));
    // An unknown key is not an error and leaves the other keys as they were.
    ASSERT_FALSE(clear_history("absent"));
    EXPECT_EQ(load_history_file(), (HistoryStore{{{"a", {"1"}}, {"b", {"2"}}}}));
    ASSERT_FALSE(clear_history("a"));
    EXPECT_EQ(load_history_file(), (HistoryStore{{{"b", {"2"}}}}));
    // An empty key stands for all keys. What remains is a file with an empty entries object, not a
    // missing file.
    ASSERT_FALSE(clear_history(""));
    EXPECT_EQ(read_file(file()), "{\n  \"entries\": {}\n}");
}

TEST_F(HistoryStoreTest, FileFormAndAcceptedShapes) {
    ASSERT_FALSE(save_history_file({{{"k", {}}, {"u", {"v"}}}}));
    // The layout is fixed to the byte: two spaces per level, an empty list on one line and no
    // newline at the end.
    EXPECT_EQ(read_file(file()), "{\n  \"entries\": {\n    \"k\": [],\n    \"u\": [\n      \"v\"\n    ]\n  }\n}");
    EXPECT_FALSE(std::filesystem::exists(dir / "history.json.tmp"));

    // Other top-level fields are ignored on reading. The second shape is an array whose single
    // element is the entries object itself; arrays of none or two are malformed, as the next test
    // shows.
    write_file(file(), R"({"other":1,"entries":{"k":["a"]}})");
    EXPECT_EQ(load_history("k"), List{"a"});
    write_file(file(), R"([{"k":["b"]}])");
    EXPECT_EQ(load_history("k"), List{"b"});
}

TEST_F(HistoryStoreTest, MalformedFilesAreMovedAsideOnceAndHistoryWorksAgain) {
    // A fixed seed gives the same random files on each run, so a failure can be repeated.
    std::mt19937 rng(99);
    std::vector<std::string> contents = {
        "",
        R"({"entries":[]})",
        R"({"entries":{"k":["a"]},"entries":{}})",
        R"({"entries":{"k":["a",1]}})",
        R"({"entries":{"k":"a"}})",
        R"({"other":{}})",
        R"({"entries":{}} x)",
        R"([])",
        R"([{}, {}])",
        R"("entries")",
        "{\"entries\":{\"k\":[\"\xFF\"]}}",
        R"({"entries":{"k":["a"])",
    };
    for (int i = 0; i < 100; ++i) {
        std::string bytes(rng() % 200, '\0');
        for (auto& c : bytes) c = static_cast<char>(rng());
        contents.push_back(bytes);
    }
    // Counts the files moved aside and also picks the change to try: file 0 is saved to, file 1
    // cleared, file 2 removed from, file 3 saved to again.
    std::size_t moved = 0;
    for (const auto& content : contents) {
        write_file(file(), content);
        // Loading leaves the file in place: the read that follows still finds it malformed. Only a
        // change moves it.
        EXPECT_EQ(load_history("k"), List{}) << content;
        const auto read = read_history_file();
        ASSERT_TRUE(std::holds_alternative<HistoryReadError>(read)) << content;
        EXPECT_TRUE(std::get<HistoryReadError>(read).malformed) << content;
        EXPECT_EQ(std::get<HistoryReadError>(read).message.rfind("Failed to read history: ", 0), 0u);
        // Each kind of change moves the file aside and then works.
        const auto op = moved++ % 3;
        const auto err = op == 0 ? save_history("k", "v", 10) : op == 1 ? clear_history("") : remove_history("k", "a");
        ASSERT_FALSE(err) << content << ": " << *err;
        EXPECT_EQ(read_file(dir / "history.json.bad"), content) << "the malformed file is kept aside";
        // Nothing is salvaged from the malformed file: after a save the list holds just v, even
        // where an "a" could have been read.
        EXPECT_EQ(load_history("k"), op == 0 ? List{"v"} : List{}) << content;
        ASSERT_FALSE(save_history("k", "w", 10));
        EXPECT_EQ(read_file(dir / "history.json.bad"), content) << "a good file is never moved";
    }
    // One line in the raw log for each file moved aside, none for the rest.
    const auto raw = test::read_log(log_file_path("raw"));
    std::size_t lines = 0;
    for (auto at = raw.find("moved to history.json.bad"); at != std::string::npos;
         at = raw.find("moved to history.json.bad", at + 1))
        ++lines;
    EXPECT_EQ(lines, moved);
}

// What holds the file's name instead of a file (a FIFO, a folder, a symbolic
// link to a FIFO) is never waited on and never moved: history reads as
// empty, every change is refused with the reason, and the raw log tells
// it once.
TEST_F(HistoryStoreTest, WhatIsNoFileIsKeptChangesAreRefusedAndTheLogTellsItOnce) {
    for (const auto kind : test::kEveryPlanted) {
        SCOPED_TRACE(test::planted_name(kind));
        std::filesystem::remove(file());
        std::filesystem::remove(test::link_target_of(file()));
        test::remove_log(log_file_path("raw"));
        testing_only::end_fault_lines();
        test::plant(kind, file());
        const auto why = "it is " + test::planted_found(kind) + ", not a regular file";

        std::vector<std::optional<std::string>> errors;
        // A failed ASSERT inside the lambda leaves only the lambda, so this starting value shows
        // if load_history was not reached.
        List loaded{"not loaded"};
        // Opening a FIFO for reading normally blocks until a writer comes, so the calls run under
        // a time limit.
        ASSERT_TRUE(test::ends_within(std::chrono::seconds(1), dir.path(), [&] {
            const auto read = read_history_file();
            ASSERT_TRUE(std::holds_alternative<HistoryReadError>(read));
            EXPECT_FALSE(std::get<HistoryReadError>(read).malformed);
            errors = {save_history("k", "v", 10), clear_history(""), remove_history("k", "a")};
            loaded = load_history("k");
        }));
        for (const auto& err : errors) {
            ASSERT_TRUE(err);
            EXPECT_EQ(*err, "Failed to read history: " + why);
        }
        EXPECT_EQ(loaded, List{});
        // symlink_status looks at the name itself without following a link, so a link replaced by
        // a written file would show here.
        EXPECT_FALSE(std::filesystem::is_regular_file(std::filesystem::symlink_status(file())));
        EXPECT_FALSE(std::filesystem::exists(dir / "history.json.bad"));
        const auto raw = test::read_log(log_file_path("raw"));
        const auto line = "History: history.json not read: " + why + "\n";
        EXPECT_NE(raw.find(line), std::string::npos) << raw;
        // The first and the last match being the same means exactly one line, although five calls
        // met the same obstacle.
        EXPECT_EQ(raw.find(line), raw.rfind(line)) << "told once: " << raw;
    }
}

TEST_F(HistoryStoreTest, MissingFileStartsEmptyAndLoadCreatesNothing) {
    EXPECT_EQ(load_history("k"), List{});
    EXPECT_FALSE(std::filesystem::exists(file()));
    ASSERT_FALSE(save_history("k", "v", 10));
    EXPECT_EQ(load_history("k"), List{"v"});
}

TEST_F(HistoryStoreTest, WriteFailuresReportHistoryTexts) {
    // A folder under the temporary file's name makes the write fail before history.json comes into
    // being.
    std::filesystem::create_directory(dir / "history.json.tmp");
    auto err = save_history("k", "v", 10);
    ASSERT_TRUE(err);
    EXPECT_EQ(err->rfind("Failed to write history: ", 0), 0u) << *err;
    EXPECT_FALSE(std::filesystem::exists(file()));
    std::filesystem::remove(dir / "history.json.tmp");

    // The byte 0xFF cannot occur in UTF-8, so the store fails to become JSON text. The folder had
    // to go first, so that only this failure is left.
    err = save_history("k", "\xFF", 10);
    ASSERT_TRUE(err);
    EXPECT_EQ(err->rfind("Failed to serialize history: ", 0), 0u) << *err;
}

// Each save reads, changes and rewrites the one file, so saves that overlapped would lose each
// other's values. Separate keys and a shared key are both tried.
TEST_F(HistoryStoreTest, ConcurrentChangesAreAllKept) {
    constexpr int kThreads = 4;
    constexpr int kValues = 15;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < kValues; ++i) {
                ASSERT_FALSE(save_history("key" + std::to_string(t), std::to_string(i), 100));
                // The thread number makes each value distinct, so none is merged, and 4 times 15
                // is 60, far below the max of 1000, so none is trimmed.
                ASSERT_FALSE(save_history("shared", std::to_string(t) + "-" + std::to_string(i), 1000));
            }
        });
    }
    for (auto& t : threads) t.join();
    const auto store = std::get<HistoryStore>(read_history_file());
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(store.entries.at("key" + std::to_string(t)).size(), kValues + 0u);
    EXPECT_EQ(store.entries.at("shared").size(), kThreads * kValues + 0u);
}

}  // namespace
}  // namespace vyr::history
