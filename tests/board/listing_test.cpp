/*
 * Checks who may read a message and how list_board_messages picks, orders and formats rows. Each
 * test fills messages and, where needed, changes config, then reads the rows between the header
 * and the closing line. The listing works on the whole store and leaves it in its own order; limit
 * and filters narrow the result per call through ListOptions.
 */
#include "board/listing.h"

#include <gtest/gtest.h>

#include "board_fixture.h"

namespace vyr {
namespace {

using test::make_message;

class ListingTest : public ::testing::Test {
protected:
    // Returns the numbers in listed order. The loop skips the first and last line, so the two
    // lines of an empty listing give no numbers. Only the first five characters are parsed, so it
    // suits numbers of up to five digits.
    std::vector<std::uint32_t> listed_ids(std::string_view user, const ListOptions& options = {}) {
        std::vector<std::string> out;
        list_board_messages(out, messages, config, user, options);
        std::vector<std::uint32_t> ids;
        for (std::size_t i = 1; i + 1 < out.size(); ++i) ids.push_back(std::stoul(out[i].substr(0, 5)));
        return ids;
    }

    // With privacy on, messages to ALL and CQ are open to everyone, while others are for the
    // sender, the recipient and the sysop.
    BoardConfig config{"QQ0BBS", {"QQ0SYS"}, {"ALL", "CQ"}, true};
    std::vector<BbsMessage> messages;
};

TEST_F(ListingTest, ReadRight) {
    const auto to_all = make_message(1, "QQ0AAA", "ALL", "d");
    const auto to_cq = make_message(2, "QQ0AAA", "CQ", "d");
    // GUEST is not treated as a recipient: even a user of that name is refused this message while
    // privacy is on.
    const auto to_guest = make_message(3, "QQ0AAA", "GUEST", "d");
    const auto private_msg = make_message(4, "QQ0AAA", "QQ0BBB", "d");
    struct Case {
        const BbsMessage& message;
        const char* user;
        bool privacy;
        bool expected;
    };
    const Case cases[] = {
        {private_msg, "QQ0SYS", true, true},   // sysop reads everything
        {private_msg, "QQ0CCC", false, true},  // privacy off
        {private_msg, "QQ0CCC", true, false},
        {private_msg, "QQ0BBB", true, true},   // recipient
        {private_msg, "QQ0AAA", true, true},   // sender
        {private_msg, "qq0bbb", true, false},  // byte for byte
        {to_all, "GUEST", true, true},
        {to_cq, "GUEST", true, true},
        {to_guest, "GUEST", true, false},
        {to_guest, "QQ0CCC", true, false},
    };
    for (const auto& c : cases) {
        config.privacy = c.privacy;
        EXPECT_EQ(can_read_message(c.message, c.user, config), c.expected)
            << "message " << c.message.id << " user " << c.user << " privacy " << c.privacy;
    }
}

TEST_F(ListingTest, OrderIsPinnedThenDateTextThenNumber) {
    // The pinned 5 and 4 lead although their dates are the oldest. Then 12/31/24 comes before
    // 01/01/25, because dates are compared as text with the month first, and of two equal dates
    // the higher number, 3, wins.
    messages = {
        make_message(1, "A", "ALL", "01/01/25 09:00:00"), make_message(2, "A", "ALL", "12/31/24 23:00:00"),
        make_message(3, "A", "ALL", "12/31/24 23:00:00"), make_message(4, "A", "ALL", "01/01/20 00:00:00"),
        make_message(5, "A", "ALL", "02/02/20 00:00:00"), make_message(6, "A", "ALL", ""),
    };
    messages[3].pinned = true;
    messages[4].pinned = true;
    EXPECT_EQ(listed_ids("QQ0CCC"), (std::vector<std::uint32_t>{5, 4, 3, 2, 1}));
    EXPECT_EQ(messages[0].id, 1u) << "the store keeps its order";
    ListOptions two;
    // The limit counts after ordering, so it keeps the top two rows, not the first two in the
    // store.
    two.limit = 2;
    EXPECT_EQ(listed_ids("QQ0CCC", two), (std::vector<std::uint32_t>{5, 4}));
}

TEST_F(ListingTest, OrderHoldsWhateverOrderTheStoreIsIn) {
    // Rows are (number, date, subject); a store already oldest first is
    // only reversed, every other order is sorted with equal rows kept in
    // store order. The subjects tell twins (same number and date) apart.
    struct Row {
        std::uint32_t id;
        const char* date;
        const char* subject;
    };
    struct Case {
        const char* name;
        std::vector<Row> store;
        std::vector<std::string> expected;  // subjects, as listed
    };
    const Case cases[] = {
        {"oldest first", {{1, "01/01/25 00:00:00", "a"}, {2, "01/02/25 00:00:00", "b"}, {3, "01/03/25 00:00:00", "c"}},
         {"c", "b", "a"}},
        {"same date, numbers rising", {{1, "01/01/25 00:00:00", "a"}, {2, "01/01/25 00:00:00", "b"}}, {"b", "a"}},
        {"same date, numbers falling", {{2, "01/01/25 00:00:00", "a"}, {1, "01/01/25 00:00:00", "b"}}, {"a", "b"}},
        {"twins keep store order", {{1, "01/01/25 00:00:00", "a"}, {1, "01/01/25 00:00:00", "b"}}, {"a", "b"}},
        {"only the last row out of place",
         {{1, "01/01/25 00:00:00", "a"}, {2, "01/02/25 00:00:00", "b"}, {3, "01/03/25 00:00:00", "c"},
          {4, "01/01/24 00:00:00", "d"}},
         {"c", "b", "a", "d"}},
        {"newest first", {{3, "01/03/25 00:00:00", "c"}, {2, "01/02/25 00:00:00", "b"}, {1, "01/01/25 00:00:00", "a"}},
         {"c", "b", "a"}},
    };
    for (const auto& c : cases) {
        // Giving every row the same pin must not change the order, so both runs share one
        // expectation.
        for (const bool pinned : {false, true}) {
            messages.clear();
            for (const auto& r : c.store) {
                messages.push_back(make_message(r.id, "A", "ALL", r.date, r.subject));
                messages.back().pinned = pinned;
            }
            std::vector<std::string> out;
            list_board_messages(out, messages, config, "QQ0SYS", {});
            std::vector<std::string> subjects;
            // Takes what follows the last space of the row, which works because these subjects are
            // single words.
            for (std::size_t i = 1; i + 1 < out.size(); ++i) subjects.push_back(out[i].substr(out[i].rfind(' ') + 1));
            EXPECT_EQ(subjects, c.expected) << c.name << (pinned ? ", pinned" : "");
        }
    }
}

TEST_F(ListingTest, FiltersAndUnreadMarks) {
    // Number 2 is unread too, but it is addressed to someone else, so the unread filter leaves it
    // out. Number 3 falls out because it is read.
    messages = {
        make_message(1, "QQ0AAA", "QQ0USR", "03/01/25 10:00:00"),
        make_message(2, "QQ0USR", "QQ0AAA", "03/02/25 10:00:00"),
        make_message(3, "QQ0BBB", "QQ0USR", "03/03/25 10:00:00"),
    };
    messages[2].read = true;
    ListOptions unread;
    unread.unread_only = true;
    EXPECT_EQ(listed_ids("QQ0USR", unread), (std::vector<std::uint32_t>{1}));
    ListOptions from;
    from.call_filter = ListOptions::CallFilter{"QQ0AAA", ListOptions::Field::From};
    EXPECT_EQ(listed_ids("QQ0USR", from), (std::vector<std::uint32_t>{1}));
    ListOptions to;
    to.call_filter = ListOptions::CallFilter{"QQ0USR", ListOptions::Field::To};
    EXPECT_EQ(listed_ids("QQ0USR", to), (std::vector<std::uint32_t>{3, 1}));
}

TEST_F(ListingTest, ColumnsCutLongValuesAndCountCharacters) {
    // The number is not cut even beyond its five places. Both callsigns are cut to 8 characters,
    // the date to 17 and the subject to 26, here ä and 25 s. Size alone counts bytes: äö is two
    // characters but 4 bytes.
    auto m = make_message(12345678, "QQ0FROMLONG", "QQ0TOLONGER", "03/01/25 10:00:00 EXTRA",
                          "ä" + std::string(30, 's'), "äö");
    m.st = "BUL";
    messages = {m};
    std::vector<std::string> out;
    list_board_messages(out, messages, config, "QQ0SYS", {});
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[1], "12345678 BUL 4      QQ0TOLON QQ0FROML 03/01/25 10:00:00  ä" + std::string(25, 's'));
    messages[0].subject = "äb";
    // Padding goes by characters as well: two letters get six spaces to fill the eight places,
    // though they take up four bytes.
    messages[0].to = "ÄÖ";
    out.clear();
    list_board_messages(out, messages, config, "QQ0SYS", {});
    EXPECT_EQ(out[1], "12345678 BUL 4      ÄÖ       QQ0FROML 03/01/25 10:00:00  äb");
}

TEST_F(ListingTest, EmptyListings) {
    std::vector<std::string> out;
    list_board_messages(out, messages, config, "QQ0USR", {});
    EXPECT_EQ(out, (std::vector<std::string>{"*** No messages ***", "end of messages"}));
    out.clear();
    // An empty heard list adds no line at all, unlike the message listing, which still answers
    // with two.
    list_heard(out, {});
    EXPECT_TRUE(out.empty());
}

}  // namespace
}  // namespace vyr
