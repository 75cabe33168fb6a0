/*
 * Checks the answers of the history commands: loading gives an array even when the file is absent
 * or damaged, while saving, removing and clearing give null or an error.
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

    // A braced list is evaluated left to right, so N0CALL is saved before W1AW. Removing an
    // unknown text also succeeds.
    for (const auto& r : {save_history("unproto_to", "N0CALL", 10), save_history("unproto_to", "W1AW", 10),
                          remove_history("unproto_to", "nothing"), clear_history("c1_msg")}) {
        ASSERT_TRUE(r.is_ok()) << r.error();
        EXPECT_TRUE(r.value().is_null());
    }
    EXPECT_EQ(load_history("unproto_to").value(), (Json{"N0CALL", "W1AW"}));

    test::write_file(dir / "history.json", "{\"entries\":");
    const auto r = save_history("unproto_to", "X", 10);
    ASSERT_FALSE(r.is_ok());
    EXPECT_EQ(r.error().rfind("Failed to read history: ", 0), 0u) << r.error();
    EXPECT_EQ(load_history("unproto_to").value(), Json::array());
    EXPECT_FALSE(clear_history("").is_ok());
}

}  // namespace
}  // namespace vyr
