/*
 * Checks the JSON reader through the two alternatives of its result: a parsed value, or a string
 * saying why the text was refused. The cases cover what may surround a value, repeated keys under
 * both policies, the wording of refusals, and input that is random or nested very deep.
 */
#include "text/json_text.h"

#include <gtest/gtest.h>

#include <random>

namespace vyr {
namespace {

// Looks only at which alternative came back, so a refusal's reason is not checked here.
bool parses(std::string_view text, DuplicateKeys d = DuplicateKeys::Reject) {
    return std::holds_alternative<ParsedJson>(parse_json_text(text, d));
}

TEST(JsonText, StrictnessTable) {
    struct Case {
        std::string text;
        bool ok;
    };
    const std::vector<Case> cases = {
        {R"({"a":1})", true},
        {"  {\"a\":1}\n\t ", true},
        {R"({"a":1} x)", false},
        {R"({"a":1}{})", false},
        {R"({"a":1,"a":2})", false},
        {R"({"x":{"a":1,"a":2}})", false},
        {R"([{"a":1},{"a":2}])", true},  // same key in two objects is fine
        {R"({"a":{"b":1},"b":2})", true},
        {"", false},
        {"{", false},
        {"{\"a\":\"\xFF\"}", false},
        {"\xEF\xBB\xBF{}", true},  // a byte order mark from a hand edit is harmless
    };
    for (const auto& c : cases) EXPECT_EQ(parses(c.text), c.ok) << c.text;
}

TEST(JsonText, DuplicateKeysCanKeepTheLastValue) {
    auto parsed = parse_json_text(R"({"a":1,"a":2})", DuplicateKeys::KeepLast);
    ASSERT_TRUE(std::holds_alternative<ParsedJson>(parsed));
    EXPECT_EQ(std::get<ParsedJson>(parsed).at("a"), 2);
    // With no policy given, duplicates are refused: the text that gave 2 above now gives a
    // message.
    auto refused = parse_json_text(R"({"a":1,"a":2})");
    ASSERT_TRUE(std::holds_alternative<std::string>(refused));
    EXPECT_EQ(std::get<std::string>(refused), "duplicate key \"a\"");
}

TEST(JsonText, MessagesCarryNoLibraryPrefix) {
    auto parsed = parse_json_text("{");
    ASSERT_TRUE(std::holds_alternative<std::string>(parsed));
    EXPECT_EQ(std::get<std::string>(parsed).find("[json.exception"), std::string::npos);
    EXPECT_NE(std::get<std::string>(parsed).find("parse error"), std::string::npos);
}

TEST(JsonText, SurvivesRandomBytesAndDeepNesting) {
    // The fixed seed gives the same bytes on every run. Results are ignored, as a text may happen
    // to be valid: the loop passes if no call crashes or throws.
    std::mt19937 rng(12345);
    for (int i = 0; i < 2000; ++i) {
        std::string text(rng() % 64, '\0');
        for (auto& c : text) c = static_cast<char>(rng());
        (void)parse_json_text(text);
    }
    EXPECT_FALSE(parses(std::string(200000, '[')));
    EXPECT_TRUE(parses(std::string(5000, '[') + std::string(5000, ']')));
}

}  // namespace
}  // namespace vyr
