// What others plant at the name of a board file or one of its copies (a
// FIFO, a folder, a symbolic link to a FIFO) is never waited on: a load that
// finds the main file missing or broken skips it like a copy it cannot
// read, the raw log tells which file and why, and a save puts the board's
// file in its place.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

#include "board/board_json.h"
#include "board/shared_store.h"
#include "board/store.h"
#include "board_fixture.h"
#include "support/full_disk.h"
#include "support/planted_file.h"

namespace vyr {
namespace {

using namespace std::chrono_literals;
using test::count_of;
using test::make_message;
using test::Planted;
using test::read_file;
using test::write_file;

std::string told(const std::filesystem::path& path, Planted kind) {
    return "Message board: " + path.string() + " not read: it is " + test::planted_found(kind) +
           ", not a regular file\n";
}

class StorePlantedTest : public test::BoardTest {
protected:
    // A data folder of its own for each case.
    std::filesystem::path fresh_folder(const std::string& name) const {
        const auto folder = dir.path() / name;
        std::filesystem::create_directories(folder);
        return folder;
    }
    // The fixture's store on the files of `folder`, holding one message.
    void store_with_a_message_in(const std::filesystem::path& folder) {
        store = BoardStore{};
        store.data_file = folder / "pbbs_data.json";
        store.heard_file = folder / "pbbs_heard.json";
        store.messages.push_back(make_message(1, "QQ0AAA", "ALL", "03/07/25 14:05:09"));
        store.next_id = 2;
    }
    static std::string good_data() {
        return board_data_to_text({make_message(1, "QQ0AAA", "ALL", "03/07/25 14:05:09")}, 2);
    }
    static std::string good_heard() { return R"({"QQ0AAA": "03/07/25 14:05:09"})"; }
};

TEST_F(StorePlantedTest, APlantedFileIsSkippedLikeAnUnreadableCopyAndToldOnce) {
    struct Case {
        const char* what;
        const char* planted_at;  // after the file's name
        bool main_broken;        // else missing (unless planted there)
        bool good_backup;        // the ".bak" holds a good copy
    };
    const Case cases[] = {
        {"main missing, at .tmp", ".tmp", false, false},  {"main broken, at .tmp", ".tmp", true, false},
        {"main missing, at .bak", ".bak", false, false},  {"main broken, at .bak", ".bak", true, false},
        {"main broken, at .tmp, a good .bak", ".tmp", true, true},
        {"at the main file, a good .bak", "", false, true},
    };
    int n = 0;
    for (const char* name : {"pbbs_data.json", "pbbs_heard.json"}) {
        const bool data_file = std::string(name) == "pbbs_data.json";
        for (const auto& c : cases) {
            for (const auto kind : test::kEveryPlanted) {
                SCOPED_TRACE(std::string(name) + ", " + c.what + ": " + test::planted_name(kind));
                const auto folder = fresh_folder("case-" + std::to_string(++n));
                const auto main = folder / name;
                const auto planted = main.string() + c.planted_at;
                if (c.main_broken) write_file(main, "{broken");
                if (c.good_backup) write_file(board_backup_path(main), data_file ? good_data() : good_heard());
                test::plant(kind, planted);

                BoardStore loaded;
                ::testing::internal::CaptureStderr();
                const bool in_time = test::ends_within(1s, folder, [&] { loaded = board_store_from_files(folder); });
                ::testing::internal::GetCapturedStderr();
                ASSERT_TRUE(in_time) << "the load waited on what was planted";

                EXPECT_EQ(count_of(raw_log(), told(planted, kind)), 1u) << raw_log();
                if (data_file) {
                    EXPECT_EQ(loaded.messages.size(), c.good_backup ? 1u : 0u);
                } else {
                    EXPECT_EQ(loaded.heard.size(), c.good_backup ? 1u : 0u);
                }
                // A folder cannot be removed from the temporary file's name:
                // the restored copy stays in memory only.
                const bool written_back = !(kind == Planted::Folder && std::string(c.planted_at) == ".tmp");
                if (c.good_backup && written_back) {
                    EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(main)));
                    if (data_file) {
                        const auto back = board_data_from_text(read_file(main));
                        ASSERT_TRUE(back);
                        EXPECT_EQ(back->messages, loaded.messages);
                    } else {
                        EXPECT_EQ(heard_list_from_text(read_file(main)), loaded.heard);
                    }
                }
            }
        }
    }
}

// The file before a save is copied to ".bak" only when it is a file: what
// else holds its name keeps nothing of the board's, and the save takes its
// place instead of failing at every message and every connect.
TEST_F(StorePlantedTest, ASaveTakesThePlaceOfWhatWasPlantedAtTheMainName) {
    int n = 0;
    for (const auto kind : test::kEveryPlanted) {
        SCOPED_TRACE(test::planted_name(kind));
        const auto folder = fresh_folder("case-" + std::to_string(++n));
        store_with_a_message_in(folder);
        test::plant(kind, store.data_file);
        test::plant(kind, store.heard_file);

        std::optional<std::string> error;
        ASSERT_TRUE(test::ends_within(1s, folder, [&] {
            error = save_board_data(store);
            record_heard(store, "QQ0CCC");
        }));
        EXPECT_FALSE(error) << *error;
        const auto data = board_data_from_text(read_file(store.data_file));
        ASSERT_TRUE(data);
        EXPECT_EQ(data->messages, store.messages);
        const auto heard = heard_list_from_text(read_file(store.heard_file));
        ASSERT_TRUE(heard);
        EXPECT_EQ(heard->count("QQ0CCC"), 1u);
        EXPECT_FALSE(std::filesystem::exists(board_backup_path(store.data_file)));
        EXPECT_EQ(raw_log().find("heard save failed"), std::string::npos) << raw_log();
    }
}

// After a failed save the store goes back to what the disk holds, reading
// the copies as a fresh load would: a planted one is skipped there too.
TEST_F(StorePlantedTest, AFailedSaveGoesBackToTheDiskPastAPlantedBackup) {
    int n = 0;
    for (const auto kind : test::kEveryPlanted) {
        SCOPED_TRACE(test::planted_name(kind));
        const auto folder = fresh_folder("case-" + std::to_string(++n));
        store_with_a_message_in(folder);
        test::plant(kind, board_backup_path(store.data_file));

        const auto snapshot = note_data_change(store);
        DataWriteOutcome outcome;
        {
            test::FullDisk full;
            outcome = write_data_snapshot(snapshot);
        }
        ASSERT_TRUE(outcome.failed);
        ASSERT_TRUE(test::ends_within(1s, folder, [&] { note_data_written(store, snapshot, outcome); }));
        EXPECT_EQ(store.messages.size(), 1u) << "no copy reads: the messages in memory are kept";
        EXPECT_NE(raw_log().find("no readable copy of " + store.data_file.string()), std::string::npos)
            << raw_log();
    }
}

}  // namespace
}  // namespace vyr
