/*
 * Pins down how an AppSettings record is turned into JSON and read back. Text is parsed and handed
 * to settings_from_value, which answers with either a record or an error message, and two helpers
 * unwrap the side a test expects. The write side has two forms, one in file order and one sorted
 * by key, and both must read back to an equal record. The tests go through defaults, key order,
 * limits of each number type, unknown keys, refusals with their wording, and the array form that
 * goes by position.
 */
#include "files/settings.h"

#include <gtest/gtest.h>

#include "support/theme_colors.h"

#include "support/settings_print.h"

namespace vyr {
namespace {

using test::colors;

// A refusal is recorded as a non-fatal failure together with its message, and a
// default-constructed record is returned, so the caller's remaining checks still run.
AppSettings read_ok(const std::string& text) {
    auto result = settings_from_value(Json::parse(text));
    if (auto* err = std::get_if<std::string>(&result)) ADD_FAILURE() << text << ": " << *err;
    return std::get_if<AppSettings>(&result) ? std::get<AppSettings>(result) : AppSettings{};
}

// The empty string returned after an unexpected success contains no message part, so a caller that
// searches it reports a second failure and does not crash.
std::string read_error(const std::string& text) {
    auto result = settings_from_value(Json::parse(text));
    if (std::holds_alternative<AppSettings>(result)) {
        ADD_FAILURE() << text << " was accepted";
        return {};
    }
    return std::get<std::string>(result);
}

TEST(SettingsRecord, EmptyObjectGivesDefaults) {
    EXPECT_EQ(read_ok("{}"), default_settings());
    const auto d = default_settings();
    EXPECT_EQ(d.unprotoIgnoredDestinations, "NODES BEACON ID");
    EXPECT_EQ(d.beaconDest, "BEACON");
    EXPECT_FALSE(d.messageBoardEnabled);
}

TEST(SettingsRecord, PartialObjectKeepsDefaultsForMissingKeys) {
    const auto s = read_ok(R"({"callsign":"N0CALL","kissT1Ms":4000,"windowMaximized":false})");
    auto expected = default_settings();
    expected.callsign = "N0CALL";
    expected.kissT1Ms = 4000;
    expected.windowMaximized = false;
    // Comparing whole records also catches a key that was absent from the input but did not keep
    // its default.
    EXPECT_EQ(s, expected);
    EXPECT_TRUE(s.windowMaximized.has_value()) << "present false is not absent";
}

TEST(SettingsRecord, WritesAll49KeysInFileOrderWithNullOptionals) {
    const auto json = settings_to_json(default_settings());
    // This has to be fatal, because the indexing below reads up to keys[30] and would run past the
    // end of a shorter list.
    ASSERT_EQ(json.size(), kSettingsKeyCount);
    std::vector<std::string> keys;
    for (const auto& [k, v] : json.items()) keys.push_back(k);
    EXPECT_EQ(keys.front(), "protocol");
    EXPECT_EQ(keys[24], "windowWidth");
    EXPECT_EQ(keys[30], "unprotoColors");
    EXPECT_EQ(keys.back(), "soundVolume");
    // An unset optional is written as null and not left out, and at() throws if one of these keys
    // is missing.
    for (const char* k : {"windowWidth", "windowHeight", "windowX", "windowY", "windowMaximized", "unprotoColors"}) {
        EXPECT_TRUE(json.at(k).is_null()) << k;
    }
    EXPECT_EQ(json.at("protocol"), "AGWPE");
    EXPECT_EQ(json.at("port"), 8000);
    EXPECT_EQ(json.at("messageBoardSsid"), 1);
    EXPECT_EQ(json.at("connFontSize"), -2);
}

TEST(SettingsRecord, ValueFormIsSortedByKey) {
    const auto value = settings_to_value(default_settings());
    ASSERT_EQ(value.size(), kSettingsKeyCount);
    EXPECT_EQ(value.begin().key(), "appFontSize");
    // nlohmann::json keeps object keys sorted, so parsing the file-order text with it and dumping
    // again gives the sorted form. Equal text means the two forms differ in order only.
    EXPECT_EQ(value.dump(), nlohmann::json::parse(settings_to_json(default_settings()).dump()).dump());
}

TEST(SettingsRecord, RoundTripsEveryKindOfField) {
    // The values sit at the edges of their types: 65535 for the port, 255 for the SSID, 4294967295
    // for the volume. The zero width and the false flags must come back as present values, not as
    // absent ones.
    AppSettings s;
    s.protocol = Protocol::KISS;
    s.callsign = "N0CALL-7 \xC3\xA9";
    s.port = 65535;
    s.autoConnect = false;
    s.connFontSize = -5;
    s.windowWidth = 0;
    // Written as a subtraction because 2147483648 does not fit an int, so negating that literal
    // would not give an int.
    s.windowX = -2147483647 - 1;
    s.windowMaximized = false;
    s.unprotoColors = UnprotoColorMap{{"dark", colors("#112233")}, {"odd theme", colors()}};
    s.messageBoardSsid = 255;
    s.soundVolume = 4294967295u;
    EXPECT_EQ(read_ok(settings_to_json(s).dump()), s);
    EXPECT_EQ(read_ok(settings_to_value(s).dump()), s);
    EXPECT_EQ(read_ok(settings_to_json(s).dump(2)), s);
}

TEST(SettingsRecord, UnknownKeysArePassedOverWhateverTheirValue) {
    // Keys match by exact case, so "Callsign" and "PORT" count as unknown, and their wrongly typed
    // values are not checked. Only the last key is read.
    const auto s = read_ok(R"({"maxLines":null,"Callsign":{"x":1},"PORT":"nine","callsign":"A"})");
    EXPECT_EQ(s.callsign, "A");
    EXPECT_EQ(s.port, 8000);
    EXPECT_FALSE(settings_to_json(s).contains("maxLines"));
}

TEST(SettingsRecord, AcceptedAndRefusedMemberValues) {
    struct Case {
        std::string json;
        bool accepted;
        // Only a part of the message is compared, so the rest of its wording may change freely.
        std::string error_part;  // for refusals
    };
    // Limits come in pairs where they matter, such as port 65535 accepted and 65536 refused. A
    // number with a fraction or exponent is refused even when it is whole, as 8000.0 and 1e2 show.
    // A protocol may also be an object with exactly one variant name whose value is null.
    const std::vector<Case> cases = {
        {R"({"port":65535})", true, ""},
        {R"({"port":65536})", false, "invalid value"},
        {R"({"port":-1})", false, "invalid value"},
        {R"({"port":8000.0})", false, "invalid type: floating point"},
        {R"({"port":1e2})", false, "invalid type: floating point"},
        {R"({"port":"8000"})", false, "invalid type: string"},
        {R"({"messageBoardSsid":255})", true, ""},
        {R"({"messageBoardSsid":256})", false, "expected u8"},
        {R"({"connFontSize":-5})", true, ""},
        {R"({"connFontSize":2147483648})", false, "expected i32"},
        {R"({"windowX":-2147483648})", true, ""},
        {R"({"fontSize":-1})", false, "expected u32"},
        {R"({"soundVolume":4294967296})", false, "expected u32"},
        {R"({"protocol":"KISS"})", true, ""},
        {R"({"protocol":"kiss"})", false, "`kiss`, expected `AGWPE` or `KISS`"},
        {R"({"protocol":"AGW"})", false, "unknown variant `AGW`"},
        {R"({"protocol":{"KISS":null}})", true, ""},
        {R"({"protocol":{"KISS":1}})", false, "invalid type"},
        {R"({"protocol":{"KISS":null,"AGWPE":null}})", false, "invalid value"},
        {R"({"protocol":{}})", false, "invalid value"},
        {R"({"protocol":3})", false, "invalid type"},
        {R"({"callsign":null})", false, "expected a string"},
        {R"({"autoConnect":1})", false, "expected a boolean"},
        {R"({"windowWidth":null})", true, ""},
        {R"({"windowMaximized":"yes"})", false, "expected a boolean"},
        {R"({"unprotoColors":null})", true, ""},
        {R"({"unprotoColors":[]})", false, "invalid type: sequence"},
        {R"({"unprotoColors":{"dark":[null,"#000000","#000000","#000000","#000000","#000000"]}})", true, ""},
        {R"({"unprotoColors":{"dark":[1,2,3,4,5,6,7]}})", false, "invalid length 7"},
        {R"({"unprotoColors":{"dark":"red"}})", false, "struct UnprotoThemeColors"},
        {R"({"unprotoColors":{"dark":{"time":5}}})", false, "expected a string"},
    };
    for (const auto& c : cases) {
        auto result = settings_from_value(Json::parse(c.json));
        if (c.accepted) {
            // The streamed std::get runs only when the check fails, and then the result does hold
            // the error string.
            EXPECT_TRUE(std::holds_alternative<AppSettings>(result)) << c.json << ": " << std::get<std::string>(result);
        } else {
            // Fatal, since std::get below would throw on an accepted record. It ends the whole
            // test, so later cases are not tried.
            ASSERT_TRUE(std::holds_alternative<std::string>(result)) << c.json;
            EXPECT_NE(std::get<std::string>(result).find(c.error_part), std::string::npos)
                << c.json << ": " << std::get<std::string>(result);
        }
    }
}

TEST(SettingsRecord, ProtocolObjectFormAndColourSets) {
    EXPECT_EQ(read_ok(R"({"protocol":{"KISS":null}})").protocol, Protocol::KISS);
    const auto s = read_ok(R"({"unprotoColors":{"dark":{"time":"#123456","other":9}}})");
    ASSERT_TRUE(s.unprotoColors.has_value());
    ASSERT_EQ(s.unprotoColors->size(), 1u);
    const auto& dark = s.unprotoColors->at("dark");
    EXPECT_EQ(dark.time, "#123456");
    // The unknown "other" inside a colour set is passed over, and the colours not named equal
    // those of a set built from the time colour alone.
    EXPECT_EQ(dark, colors("#123456"));
}

TEST(SettingsRecord, EmptyColourMapIsWrittenAsEmptyObject) {
    const auto s = read_ok(R"({"unprotoColors":{}})");
    // An empty map is present and must stay distinct from an absent one, which is written as null.
    ASSERT_TRUE(s.unprotoColors.has_value());
    EXPECT_TRUE(s.unprotoColors->empty());
    EXPECT_EQ(settings_to_json(s).at("unprotoColors").dump(), "{}");
    const auto one = read_ok(R"({"unprotoColors":{"blue":{}}})");
    EXPECT_EQ(settings_to_json(one).at("unprotoColors").dump(),
              R"({"blue":{"time":null,"call":null,"via":null,"meta":null,"payload":null,"connrx":null}})");
}

TEST(SettingsRecord, ArrayFormReadsByPosition) {
    EXPECT_EQ(read_ok(R"(["KISS"])").protocol, Protocol::KISS);
    auto expected = default_settings();
    expected.protocol = Protocol::KISS;
    // An array may stop early: positions past its end keep their defaults.
    EXPECT_EQ(read_ok(R"(["KISS"])"), expected);
    EXPECT_EQ(read_ok(R"(["AGWPE","N0CALL","host",1234])").port, 1234);

    // The values are taken in the order settings_to_json writes them, so this also proves that the
    // file order is the positional order. All 49 are accepted, nulls included, and one more is
    // refused.
    Json fifty = Json::array();
    const auto defaults = settings_to_json(default_settings());
    for (const auto& [k, v] : defaults.items()) fifty.push_back(v);
    EXPECT_EQ(read_ok(fifty.dump()), default_settings());
    fifty.push_back(1);
    EXPECT_NE(read_error(fifty.dump()).find("invalid length 50"), std::string::npos);
    EXPECT_NE(read_error(R"(["AGWPE",5])").find("expected a string"), std::string::npos);
}

TEST(SettingsRecord, OtherWholeValuesAreRefused) {
    // Null is refused as a whole value, although an empty object gives the defaults.
    for (const char* text : {R"("KISS")", "null", "true", "3"}) {
        EXPECT_NE(read_error(text).find("struct AppSettings"), std::string::npos) << text;
    }
}

}  // namespace
}  // namespace vyr
