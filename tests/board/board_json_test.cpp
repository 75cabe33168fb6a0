/*
 * Pins down the JSON text of the board's two files, messages and heard stations, in both
 * directions. Writing is compared character by character, so key order and indentation are part of
 * the contract. Reading is tested mostly through a table of small variations on one valid text,
 * each marked readable or not. The message file is read strictly, while the heard list tolerates a
 * repeated key. Round trips then show that what is written can be read again with the same values.
 */
#include "board/board_json.h"

#include <gtest/gtest.h>

#include "board_fixture.h"

namespace vyr {
namespace {

using test::make_message;

// The %s is a plain marker that data_with replaces; no printf is involved. It follows the last
// field, so inserted text has to bring its own leading comma.
const char* const kMessage = R"({"id": 3, "st": "P", "to": "ALL", "from": "QQ0AAA", "date": "03/07/25 14:05:09",
  "subject": "s", "body": "b", "read": false, "pinned": true%s})";

// Builds a file with one message, id 3, and next_id 4. The first argument lands inside the
// message, the second after next_id at the top level, and both need a leading comma unless empty.
std::string data_with(const std::string& message_extra, const std::string& top_extra = "") {
    std::string message = kMessage;
    message.replace(message.find("%s"), 2, message_extra);
    return R"({"messages": [)" + message + R"(], "next_id": 4)" + top_extra + "}";
}

// "k0": 0, "k1": 1, ... as the inside of an object.
std::string many_keys(int count) {
    std::string text;
    // The comma goes before each key except the first. A count of 40 gives k0 to k39, so the extra
    // "k7" in the table below is a true repeat.
    for (int i = 0; i < count; ++i) text += (i ? ", \"k" : "\"k") + std::to_string(i) + "\": " + std::to_string(i);
    return text;
}

TEST(BoardJson, WritesTheFileForm) {
    EXPECT_EQ(board_data_to_text({}, 1), "{\n  \"messages\": [],\n  \"next_id\": 1\n}");
    // The id is the largest 32-bit unsigned value and would come out as -1 if it were written as
    // signed. The quote and the line break in the texts check the escaping.
    auto m = make_message(4294967295u, "QQ0AAA", "ALL", "03/07/25 14:05:09", "s\"q", "l1\nl2");
    m.path = {"QQ0DIG-1"};
    EXPECT_EQ(board_data_to_text({m}, 0),
              "{\n"
              "  \"messages\": [\n"
              "    {\n"
              "      \"id\": 4294967295,\n"
              "      \"st\": \"P\",\n"
              "      \"to\": \"ALL\",\n"
              "      \"from\": \"QQ0AAA\",\n"
              "      \"date\": \"03/07/25 14:05:09\",\n"
              "      \"subject\": \"s\\\"q\",\n"
              "      \"body\": \"l1\\nl2\",\n"
              "      \"read\": false,\n"
              "      \"pinned\": false,\n"
              "      \"path\": [\n"
              "        \"QQ0DIG-1\"\n"
              "      ]\n"
              "    }\n"
              "  ],\n"
              "  \"next_id\": 0\n"
              "}");
    EXPECT_EQ(heard_list_to_text({}), "{}");
    EXPECT_EQ(heard_list_to_text({{"QQ0AAA", "03/07/25 14:05:09"}}), "{\n  \"QQ0AAA\": \"03/07/25 14:05:09\"\n}");
}

TEST(BoardJson, RoundTripAndInvalidUtf8StillWrites) {
    // The byte \xff can't occur in valid UTF-8, while the Ä is valid and has to survive unchanged.
    auto m = make_message(7, "QQ0AAA", "ÄLL", "d", "subject \xff", "body");
    const auto text = board_data_to_text({m}, 8);
    const auto back = board_data_from_text(text);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->next_id, 8u);
    ASSERT_EQ(back->messages.size(), 1u);
    EXPECT_EQ(back->messages[0].to, "ÄLL");
    // The bad byte was written as U+FFFD, the bytes EF BF BD. Without that replacement the file
    // could not be loaded again, because the reader refuses invalid UTF-8.
    EXPECT_EQ(back->messages[0].subject, "subject \xef\xbf\xbd");
}

TEST(BoardJson, DataReadingRules) {
    // The name is printed when a case fails; readable says whether parsing should give a value at
    // all.
    struct Case {
        const char* name;
        std::string text;
        bool readable;
    };
    // A message may lack its path, but a path that is present must be a list of texts, so null is
    // refused. Numbers must be whole and fit 32 bits: 4294967295 passes, 4294967296 and 1.0 don't,
    // and -0 counts as zero. Unknown keys are skipped, yet a repeated key inside a skipped value
    // still spoils the file. In the replace calls the number is the length of the text searched
    // for, for example 7 for "id": 3, and has to change along with it.
    const std::vector<Case> cases = {
        {"complete", data_with(R"(, "path": ["A", "B"])"), true},
        {"path missing", data_with(""), true},
        {"unknown key skipped", data_with(R"(, "extra": {"x": [1, 2]})", R"(, "more": null)"), true},
        {"trailing white space", data_with("") + " \n\t", true},
        {"keys in any order", R"({"next_id": 1, "messages": []})", true},
        {"path null", data_with(R"(, "path": null)"), false},
        {"path with a number", data_with(R"(, "path": [1])"), false},
        {"text after the value", data_with("") + " x", false},
        {"repeated key", data_with(R"(, "st": "B")"), false},
        {"repeated top key", data_with("", R"(, "next_id": 5)"), false},
        {"read missing", R"({"messages": [{"id": 1, "st": "P", "to": "A", "from": "B", "date": "d",
          "subject": "s", "body": "b", "pinned": false}], "next_id": 2})", false},
        {"next_id missing", R"({"messages": []})", false},
        {"messages missing", R"({"next_id": 1})", false},
        {"next_id too large", R"({"messages": [], "next_id": 4294967296})", false},
        {"next_id negative", R"({"messages": [], "next_id": -1})", false},
        {"next_id fraction", R"({"messages": [], "next_id": 1.0})", false},
        {"next_id as text", R"({"messages": [], "next_id": "1"})", false},
        {"id as text", data_with("").replace(data_with("").find("\"id\": 3"), 7, "\"id\": \"3\""), false},
        {"read as number", data_with("").replace(data_with("").find("\"pinned\": true"), 14, "\"pinned\": 1"), false},
        {"not an object", "[]", false},
        {"empty", "", false},
        {"invalid UTF-8", R"({"messages": [], "next_id": 1, "x": ")" + std::string("\xff") + "\"}", false},
        {"truncated", data_with("").substr(0, 40), false},
        {"skipped values of every kind", data_with(R"(, "x": [1, -2, 1.5, "a", null, true, {"y": [[]]}])",
                                                   R"(, "z": {"messages": 5, "next_id": "no"})"),
         true},
        {"repeated key deep in a skipped value", data_with(R"(, "x": [{"a": {"b": 1, "b": 2}}])"), false},
        {"many keys in a skipped object", data_with("", R"(, "x": {)" + many_keys(40) + "}"), true},
        {"many keys with a repeat", data_with("", R"(, "x": {)" + many_keys(40) + R"(, "k7": 0})"), false},
        {"next_id largest", R"({"messages": [], "next_id": 4294967295})", true},
        {"next_id minus zero", R"({"messages": [], "next_id": -0})", true},
        {"next_id null", R"({"messages": [], "next_id": null})", false},
        {"id negative", data_with("").replace(data_with("").find("\"id\": 3"), 7, "\"id\": -3"), false},
        {"text field as number", data_with("").replace(data_with("").find("\"st\": \"P\""), 9, "\"st\": 1"), false},
        {"pinned null", data_with("").replace(data_with("").find("\"pinned\": true"), 14, "\"pinned\": null"), false},
        {"path with an object", data_with(R"(, "path": [{}])"), false},
        {"path as text", data_with(R"(, "path": "A")"), false},
        {"repeated path", data_with(R"(, "path": [], "path": [])"), false},
        {"message a number", R"({"messages": [1], "next_id": 1})", false},
        {"message a list", R"({"messages": [[]], "next_id": 1})", false},
        {"messages an object", R"({"messages": {}, "next_id": 1})", false},
        {"messages null", R"({"messages": null, "next_id": 1})", false},
        {"a bare number", "5", false},
        {"a bare text", "\"x\"", false},
        {"two values", R"({"messages": [], "next_id": 1} {})", false},
    };
    for (const auto& c : cases) EXPECT_EQ(board_data_from_text(c.text).has_value(), c.readable) << c.name;
    // The table shows only that a text is accepted. These checks look at the values: a missing
    // path reads as an empty one, and pinned keeps its true.
    const auto data = board_data_from_text(data_with(""));
    ASSERT_TRUE(data);
    EXPECT_TRUE(data->messages[0].path.empty());
    EXPECT_TRUE(data->messages[0].pinned);
    EXPECT_EQ(board_data_from_text(R"({"messages": [], "next_id": -0})")->next_id, 0u);
}

TEST(BoardJson, EveryFieldOfEveryMessageIsRead) {
    // Fields in another order than written, unknown keys among them and
    // texts with escapes: each message still gets exactly its own values.
    const std::string text = R"({"other": {"id": 9}, "next_id": 12, "messages": [
        {"pinned": false, "read": true, "body": "l1\nl2 \u00c4", "subject": "s\"q", "date": "d1",
         "from": "QQ0AAA", "to": "ALL", "st": "B", "id": 10, "path": ["QQ0DIG-1", "QQ0DIG-2"], "x": {"id": 1}},
        {"id": 11, "st": "P", "to": "QQ0BBB", "from": "QQ0CCC", "date": "d2", "subject": "", "body": "",
         "read": false, "pinned": true, "path": []}]})";
    auto first = test::make_message(10, "QQ0AAA", "ALL", "d1", "s\"q", "l1\nl2 \xC3\x84");
    first.st = "B";
    first.read = true;
    first.path = {"QQ0DIG-1", "QQ0DIG-2"};
    auto second = test::make_message(11, "QQ0CCC", "QQ0BBB", "d2", "", "");
    // The first message is read but not pinned, the second pinned but not read, so mixed-up flags
    // would show.
    second.pinned = true;
    const auto data = board_data_from_text(text);
    ASSERT_TRUE(data);
    // Comparing the whole structure also covers the order of the messages and of the path entries.
    // The 12 comes before the messages in the text, so reading can't depend on next_id being last.
    EXPECT_EQ(*data, (BbsData{{first, second}, 12}));
}

TEST(BoardJson, HeardReadingRules) {
    // Here a repeated callsign is no error and the later entry wins, whereas a repeated key makes
    // the message file unreadable.
    const auto later = heard_list_from_text(R"({"QQ0AAA": "01/01/25 00:00:00", "QQ0AAA": "02/01/25 00:00:00"})");
    ASSERT_TRUE(later);
    EXPECT_EQ(*later, (HeardList{{"QQ0AAA", "02/01/25 00:00:00"}}));
    EXPECT_TRUE(heard_list_from_text("{}"));
    // Times must be texts, the top level must be an object, and nothing may follow it.
    EXPECT_FALSE(heard_list_from_text(R"({"QQ0AAA": 1})"));
    EXPECT_FALSE(heard_list_from_text(R"({"QQ0AAA": null})"));
    EXPECT_FALSE(heard_list_from_text(R"(["QQ0AAA"])"));
    EXPECT_FALSE(heard_list_from_text(R"({} {})"));
}

}  // namespace
}  // namespace vyr
