/*
 * Checks the history commands through their JSON answers and the file they leave behind. A single
 * test takes history.json from absent to filled, cut off and unreadable, and each step builds on
 * the state left by the one before.
 */
#include "commands/history_commands.h"

#include <gtest/gtest.h>

#include "support/data_folder.h"

namespace vyr {
namespace {

class HistoryCommandsTest : public test::DataFolderTest {};

TEST_F(HistoryCommandsTest, AnswersNullArraysAndErrors) {
    EXPECT_EQ(load_history("unproto_to").value(), Json::array());
    EXPECT_FALSE(std::filesystem::exists(dir / "history.json")) << "loading creates no file";

    // The braces run the calls from left to right. Removing an absent entry and clearing an unused
    // key both succeed, and neither touches the two saved callsigns.
    for (const auto& r : {save_history("unproto_to", "N0CALL", 10), save_history("unproto_to", "W1AW", 10),
                          remove_history("unproto_to", "nothing"), clear_history("c1_msg")}) {
        ASSERT_TRUE(r.is_ok()) << r.error();
        EXPECT_TRUE(r.value().is_null());
    }
    EXPECT_EQ(load_history("unproto_to").value(), (Json{"N0CALL", "W1AW"}));

    // A cut-off file reads as empty; the next save sets it aside and works.
    test::write_file(dir / "history.json", "{\"entries\":");
    EXPECT_EQ(load_history("unproto_to").value(), Json::array());
    const auto r = save_history("unproto_to", "X", 10);
    ASSERT_TRUE(r.is_ok()) << r.error();
    EXPECT_EQ(load_history("unproto_to").value(), (Json{"X"}));
    EXPECT_EQ(test::read_file(dir / "history.json.bad"), "{\"entries\":");

    // A file the system cannot read is kept, and changes are refused.
    std::filesystem::remove(dir / "history.json");
    // A directory under the file's name exists but cannot be read as a file, which forces a read
    // error.
    std::filesystem::create_directory(dir / "history.json");
    const auto refused = save_history("unproto_to", "Y", 10);
    ASSERT_FALSE(refused.is_ok());
    EXPECT_EQ(refused.error().rfind("Failed to read history: ", 0), 0u) << refused.error();
    EXPECT_FALSE(clear_history("").is_ok());
}

}  // namespace
}  // namespace vyr
