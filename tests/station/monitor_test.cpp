/*
 * Checks the monitor rows raised for radio frames, heard and sent, by passing in raw bytes or
 * ready-made parts and reading the payload back from a sink. MonitorTest's helpers clear a
 * recording sink, raise one frame and insist on exactly one event, so a test can run many frames
 * in turn. The frame helper lays out the wire bytes by hand, while the sent-side tests use the
 * library's own builders. A second sink keeps payloads that are not yet text, so that their text
 * and size bound can be compared with a row built directly.
 */
#include "station/monitor.h"

#include <gtest/gtest.h>

#include "text/packet_text.h"
#include "support/frame_bytes.h"

namespace vyr {
namespace {

using test::Bytes;
using test::raw_address;
using test::operator+=;

class MonitorTest : public ::testing::Test {
protected:
    // Must stay above host: members are initialised in declaration order, and host is built from
    // it.
    std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();
    AppHostPtr host = app_host_from_sink(sink);

    // Returns the payload of the single event in the sink. A function that returns a value cannot
    // use the ASSERT macros, so the count is a soft check and the empty list returns early, before
    // events[0] would read past its end.
    Json only_event() const {
        const auto events = sink->events();
        EXPECT_EQ(events.size(), 1u);
        if (events.empty()) return Json();
        EXPECT_EQ(events[0].name, "unproto-frame");
        return events[0].payload;
    }

    Json received(const Bytes& bytes) {
        // Without this, the second frame of a looping test would leave two events in the sink and
        // only_event would fail.
        sink->clear();
        monitor_received_frame(*host, bytes, parse_ax25_frame(bytes));
        return only_event();
    }
};

// Destination, source (response bit set when `response`), digipeaters, control, rest.
Bytes frame(std::string_view dest, std::uint8_t dest_ssid, std::string_view source,
            std::uint8_t source_ssid, std::vector<Ax25Address> via, std::uint8_t control,
            const Bytes& rest = {}) {
    Bytes b = raw_address(dest, dest_ssid);
    // AX.25 marks the last address of the field, so the last argument is true for one address
    // only: the source when via is empty, else the final digipeater. With two digipeaters the
    // flags from the source on are false, false, true.
    b += raw_address(source, source_ssid, false, via.empty());
    for (std::size_t i = 0; i < via.size(); ++i)
        b += raw_address(via[i].callsign, via[i].ssid, via[i].repeated, i + 1 == via.size());
    b.push_back(control);
    b += rest;
    return b;
}

TEST_F(MonitorTest, ReceivedFrameSummaries) {
    struct Case {
        Bytes bytes;
        std::string frame_type;
        std::string formatted;
        std::string info;
        std::string header;
    };
    // Control 0xA4 is 1010 0100: the low bit 0 makes an I-frame, the next three bits give N(S)=2,
    // the clear poll bit gives the minus and the top three bits give N(R)=5, hence I25-. In 0x71
    // the poll bit is set and the top bits are 011, hence RR3+. The len counts information bytes
    // as received, without the PID: 41 80 0D 0A is 4, although 0x80 becomes a two-byte middle dot
    // in the text.
    const std::vector<Case> cases = {
        {frame("QQ0AAA", 0, "QQ0BBB", 3, {}, 0x71), "RR3+", "QQ0BBB-3>QQ0AAA: [RR3+]", "",
         "radio: fm QQ0BBB-3 to QQ0AAA ctl RR3+ len 0"},
        {frame("QQ0AAA", 0, "QQ0BBB", 0, {}, 0xA4, {0xF0}), "I25-", "QQ0BBB>QQ0AAA: [I N(S)=2 N(R)=5]", "",
         "radio: fm QQ0BBB to QQ0AAA ctl I25- pid=F0(Text) len 0"},
        {frame("QQ0AAA", 0, "QQ0BBB", 0, {}, 0x00, {0xF0, 'h', 'i'}), "I00-", "QQ0BBB>QQ0AAA: hi", "hi",
         "radio: fm QQ0BBB to QQ0AAA ctl I00- pid=F0(Text) len 2"},
        {frame("QQ0BBB", 0, "QQ0AAA", 1, {{"QQ0CCC", 0, true}}, 0x03, {0xF0, 'h', 'e', 'l', 'l', 'o'}),
         "UI-", "QQ0AAA-1>QQ0BBB: hello", "hello",
         "radio: fm QQ0AAA-1 to QQ0BBB via QQ0CCC* ctl UI- pid=F0(Text) len 5"},
        {frame("QQ0BBB", 0, "QQ0AAA", 0, {}, 0x13, {0xF0}), "UI+", "QQ0AAA>QQ0BBB: ", "",
         "radio: fm QQ0AAA to QQ0BBB ctl UI+ pid=F0(Text) len 0"},
        {frame("QQ0BBB", 0, "QQ0AAA", 0, {}, 0x03, {0xF0, 0x41, 0x80, 0x0D, 0x0A}), "UI-",
         "QQ0AAA>QQ0BBB: A\xC2\xB7\r\n", "A\xC2\xB7\r\n",
         "radio: fm QQ0AAA to QQ0BBB ctl UI- pid=F0(Text) len 4"},
        // Bytes after an S or U frame's control are information, yet not shown.
        {frame("QQ0BBB", 0, "QQ0AAA", 0, {}, 0xE3, {'x', 'y'}), "?-", "QQ0AAA>QQ0BBB: [?-]", "",
         "radio: fm QQ0AAA to QQ0BBB ctl ?- E3 len 2"},
        {frame("qq0bbb", 2, "qq0aaa", 0, {}, 0x3F), "SABM+", "QQ0AAA>QQ0BBB-2: [SABM+]", "",
         "radio: fm QQ0AAA to QQ0BBB-2 ctl SABM+ len 0"},
    };
    for (const auto& c : cases) {
        const auto p = received(c.bytes);
        EXPECT_EQ(p["frame_type"], c.frame_type);
        EXPECT_EQ(p["formatted"], c.formatted);
        EXPECT_EQ(p["info"], c.info);
        EXPECT_EQ(p["radio_header"], c.header);
        // The dump covers the whole frame, addresses and control included, also where info is
        // empty.
        EXPECT_EQ(p["raw_kiss_data"], hex_dump(c.bytes));
        EXPECT_EQ(p["sent"], false);
    }
}

// The payload is written as text in the wire's order (keys in byte order),
// and a sink that wants a value reads it back in that order.
TEST_F(MonitorTest, PayloadKeysInByteOrder) {
    const auto p = received(frame("QQ0AAA", 0, "QQ0BBB", 0, {}, 0x03, {0xF0, 'A'}));
    // Collected into a vector so that the comparison covers the order of the keys and not just
    // which ones are there.
    std::vector<std::string> keys;
    for (const auto& [k, v] : p.items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"dest", "digis", "formatted", "frame_type", "info", "radio_header",
                                              "raw_kiss_data", "sent", "source"}));
}

// Keeps the payloads raised unwritten, as web mode's hub does.
class DeferredKeepingSink final : public EventSink {
public:
    // Both written forms note their name in the same list, so an empty list proves that neither
    // was used.
    void emit(std::string_view event, const Json&) noexcept override { written.emplace_back(event); }
    void emit_text(std::string_view event, std::string) noexcept override { written.emplace_back(event); }
    // Takes over the caller's pointer, so the payload can still be read after the emit has
    // returned.
    void emit_deferred(std::string_view, DeferredPayloadPtr payload) noexcept override {
        kept.push_back(std::move(payload));
    }
    std::vector<std::string> written;
    std::vector<DeferredPayloadPtr> kept;
};

// Every frame heard leaves its row unwritten: its text, when read, is the
// row's own, and its size bound is never short of it.
TEST(MonitorDeferredTest, AReceivedRowLeavesUnwrittenWithItsTextAndBound) {
    const std::vector<Bytes> cases = {
        frame("QQ0BBB", 0, "QQ0AAA", 1, {{"QQ0CCC", 0, true}, {"WIDE2", 1, false}}, 0x03,
              {0xF0, 'h', 'e', 'l', 'l', 'o'}),
        frame("QQ0BBB", 0, "QQ0AAA", 0, {}, 0x3F),
        frame("QQ0BBB", 0, "QQ0AAA", 0, {}, 0x03, {0xF0, 0x01, 0x02, '"', '\\', 0xC3, 0xA9, 0xFF, 0x0D}),
        Bytes(10, 0xAA),
        Bytes(300, 0x61),
        // The bound's worst cases: every text escaped, the longest calls and
        // names, the most digipeaters, information of control bytes and of
        // bytes that are not UTF-8, an empty I-frame's summary.
        frame("\x01\x02\x03\x04\x05\x06", 15, "\x07\x08\x0B\x0C\x0E\x0F", 15,
              std::vector<Ax25Address>(8, {"\x10\x11\x12\x13\x14\x15", 15, true}), 0x03,
              [] {
                  // The resize keeps the PID and appends 256 bytes of 0x01, a control character
                  // that JSON can carry only as a six-character escape.
                  Bytes info{0xF0};
                  info.resize(257, 0x01);
                  return info;
              }()),
        frame("QQ0BBB", 15, "QQ0AAA", 15, std::vector<Ax25Address>(8, {"QQ0CCC", 15, true}), 0x03,
              [] {
                  // Again 256 bytes after the PID, but 0xFF occurs nowhere in valid UTF-8, so the
                  // text cannot hold these bytes as they are.
                  Bytes info{0xF0};
                  info.resize(257, 0xFF);
                  return info;
              }()),
        frame("\x01\x02\x03\x04\x05\x06", 15, "\x07\x08\x0B\x0C\x0E\x0F", 15, {}, 0xFE, {0xF0}),
        frame("\x01\x02\x03\x04\x05\x06", 15, "\x07\x08\x0B\x0C\x0E\x0F", 15, {}, 0xE3, {0x01, 0x01}),
        frame("QQ0BBB", 0, "QQ0AAA", 0, {}, 0x6F),
    };
    for (const auto& bytes : cases) {
        const auto sink = std::make_shared<DeferredKeepingSink>();
        const auto parsed = parse_ax25_frame(bytes);
        // The host is a temporary, destroyed before text() is called below, so the kept payload
        // has to manage without it.
        monitor_received_frame(AppHost(sink), bytes, parsed);
        EXPECT_TRUE(sink->written.empty());
        // Fatal, because kept[0] below would be out of range on an empty list.
        ASSERT_EQ(sink->kept.size(), 1u);
        const auto text = sink->kept[0]->text();
        // The expected text comes from building the row at once from the same bytes and parse, so
        // the deferred path may not differ from the direct one by a single byte.
        EXPECT_EQ(text, unproto_frame_text(received_frame_entry(bytes, parsed)));
        // A bound may be too large but not too small; the text is printed on failure to show which
        // case exceeded it.
        EXPECT_GE(sink->kept[0]->text_size_bound(), text.size()) << text;
    }
}

// The case survives both in the digis list and in the via part of the header. The star follows
// only the digipeater whose repeated flag is set.
TEST_F(MonitorTest, DigipeatersKeepTheirCaseWhileSourceAndDestAreUpperCased) {
    const auto p = received(frame("qq0bbb", 0, "qq0aaa", 0, {{"qq0ccc", 2, true}, {"wide2", 1, false}},
                                  0x03, {0xF0, 'x'}));
    EXPECT_EQ(p["source"], "QQ0AAA");
    EXPECT_EQ(p["dest"], "QQ0BBB");
    EXPECT_EQ(p["digis"], Json::array({"qq0ccc-2*", "wide2-1"}));
    EXPECT_EQ(p["radio_header"], "radio: fm QQ0AAA to QQ0BBB via qq0ccc-2* wide2-1 ctl UI- pid=F0(Text) len 1");
}

TEST_F(MonitorTest, UndecodableBytesBecomeRaw) {
    // Two 7-byte addresses and a control byte take 15 bytes, so the first three inputs are too
    // short. The 70 bytes of 0x60 are long enough, but the low bit that ends an AX.25 address
    // field is clear in each of them. Even the empty frame must raise a row, since only_event
    // expects one.
    for (const Bytes& bytes : {Bytes{}, Bytes{0x01}, Bytes(10, 0xAA), Bytes(70, 0x60)}) {
        const auto p = received(bytes);
        const auto hex = hex_dump(bytes);
        EXPECT_EQ(p["source"], "?");
        EXPECT_EQ(p["dest"], "?");
        EXPECT_EQ(p["info"], hex);
        EXPECT_EQ(p["formatted"], "[RAW] " + hex);
        EXPECT_EQ(p["frame_type"], "RAW");
        EXPECT_EQ(p["digis"], Json::array());
        EXPECT_EQ(p["radio_header"], "");
        EXPECT_EQ(p["raw_kiss_data"], hex);
        EXPECT_EQ(p["sent"], false);
    }
}

TEST_F(MonitorTest, NetromFrames) {
    // The first byte is the PID, so the len below is 7: 0xFF and the six characters of the name
    // with its trailing space. The decoded name drops that space.
    Bytes node_info{0xCF, 0xFF, 'N', 'O', 'D', 'E', '1', ' '};
    auto p = received(frame("NODES", 0, "QQ0AAA", 0, {{"QQ0CCC", 0, false}}, 0x03, node_info));
    EXPECT_EQ(p["frame_type"], "NET/ROM");
    EXPECT_EQ(p["info"], "Node: NODE1");
    EXPECT_EQ(p["formatted"], "Node: NODE1");
    EXPECT_EQ(p["digis"], Json::array({"QQ0CCC"}));
    EXPECT_EQ(p["radio_header"], "radio: fm QQ0AAA to NODES via QQ0CCC ctl NET/ROM pid=CF(NET/ROM) len 7");

    // Information the decoder does not recognise is shown as hex; an I-frame too.
    p = received(frame("QQ0BBB", 0, "QQ0AAA", 0, {}, 0x00, {0xCF, 0x01, 0x02}));
    // With PID F0 the control byte 0x00 shows as I00-; here the PID CF replaces both the frame
    // type and the ctl part of the header.
    EXPECT_EQ(p["frame_type"], "NET/ROM");
    EXPECT_EQ(p["info"], "[NET/ROM] 01 02");
    EXPECT_EQ(p["formatted"], "[NET/ROM] 01 02");
    EXPECT_EQ(p["radio_header"], "radio: fm QQ0AAA to QQ0BBB ctl NET/ROM pid=CF(NET/ROM) len 2");
}

TEST_F(MonitorTest, EchoSentBytes) {
    struct Case {
        Bytes bytes;
        std::string formatted;
        std::string info;
    };
    // ctl_iframe takes N(R) first: (5, 2) is named I25-, which is N(S)=2 followed by N(R)=5.
    const std::vector<Case> cases = {
        // An empty I-frame shows its control name, not the N(S)/N(R) summary.
        {build_frame("QQ0BBB", 0, "QQ0AAA", 0, ctl_iframe(5, 2), {}, {}, true), "QQ0AAA>QQ0BBB: [I25-]", ""},
        {build_frame("QQ0BBB", 0, "QQ0AAA", 0, ctl_iframe(0, 0), text_bytes("hi\r"), {}, true),
         "QQ0AAA>QQ0BBB: hi\r", "hi\r"},
        {build_frame("QQ0BBB", 0, "QQ0AAA", 0, ctl_ua_final, {}, {}, false), "QQ0AAA>QQ0BBB: [UA+]", ""},
    };
    for (const auto& c : cases) {
        sink->clear();
        echo_sent_bytes(*host, c.bytes);
        const auto p = only_event();
        EXPECT_EQ(p["formatted"], c.formatted);
        EXPECT_EQ(p["info"], c.info);
        EXPECT_EQ(p["sent"], true);
        EXPECT_EQ(p["raw_kiss_data"], hex_dump(c.bytes));
    }

    // NET/ROM has no form of its own on this path.
    sink->clear();
    const std::vector<std::string> digis{"QQ0CCC-3"};
    // ctl_dm(true) sets the final bit, shown as the plus in DM+. The digipeater is listed without
    // a star, as nobody has repeated the frame yet.
    const auto ui = build_frame("QQ0BBB", 0, "QQ0AAA", 0, ctl_dm(true), {}, digis, false);
    echo_sent_bytes(*host, ui);
    const auto p = only_event();
    EXPECT_EQ(p["frame_type"], "DM+");
    EXPECT_EQ(p["digis"], Json::array({"QQ0CCC-3"}));
    EXPECT_EQ(p["radio_header"], "radio: fm QQ0AAA to QQ0BBB via QQ0CCC-3 ctl DM+ len 0");

    sink->clear();
    // Ten bytes are too short to decode. Such bytes raise nothing on the sent path, whereas on the
    // received path they give a RAW row.
    echo_sent_bytes(*host, Bytes(10, 0x55));
    EXPECT_EQ(sink->size(), 0u);
}

TEST_F(MonitorTest, EchoSentFrame) {
    const std::vector<std::string> digis{"qq0ccc-2", "WIDE1"};
    // The same bytes go with each case below, although the second describes a SABM and the third
    // an I-frame. The header and text must therefore come from the parts, and the bytes show only
    // in raw_kiss_data.
    const auto bytes = build_ui_frame("QQ0BBB", 0, "QQ0AAA", 0, text_bytes("hello"), digis);
    struct Case {
        SentFrameParts parts;
        std::string header;
        std::string formatted;
    };
    // An SSID of 0 is left out of the calls, and an empty extra leaves no double space, as in "ctl
    // SABM+ len 0". Where there is no information, the formatted text shows the control in
    // brackets instead.
    const std::vector<Case> cases = {
        {{.source = "qq0aaa", .source_ssid = 7, .dest = "QQ0BBB", .digis = digis, .control = "UI+",
          .extra = "pid=F0(Text)", .info = "hello", .frame_type = "UI+", .info_len = 5, .bytes = bytes},
         "radio: fm QQ0AAA-7 to QQ0BBB via QQ0CCC-2 WIDE1 ctl UI+ pid=F0(Text) len 5", "QQ0AAA-7>QQ0BBB: hello"},
        {{.source = "QQ0AAA", .dest = "qq0bbb", .dest_ssid = 1, .control = "SABM+", .frame_type = "SABM+",
          .bytes = bytes},
         "radio: fm QQ0AAA to QQ0BBB-1 ctl SABM+ len 0", "QQ0AAA>QQ0BBB-1: [SABM+]"},
        {{.source = "QQ0AAA", .dest = "QQ0BBB", .control = "I N(S)=3 N(R)=1", .extra = "pid=F0(Text)",
          .frame_type = "I", .bytes = bytes},
         "radio: fm QQ0AAA to QQ0BBB ctl I N(S)=3 N(R)=1 pid=F0(Text) len 0", "QQ0AAA>QQ0BBB: [I N(S)=3 N(R)=1]"},
    };
    for (const auto& c : cases) {
        sink->clear();
        echo_sent_frame(*host, c.parts);
        const auto p = only_event();
        EXPECT_EQ(p["radio_header"], c.header);
        EXPECT_EQ(p["formatted"], c.formatted);
        EXPECT_EQ(p["info"], std::string(c.parts.info));
        EXPECT_EQ(p["frame_type"], std::string(c.parts.frame_type));
        EXPECT_EQ(p["raw_kiss_data"], hex_dump(bytes));
        EXPECT_EQ(p["sent"], true);
    }
    // Digipeaters are listed exactly as passed.
    sink->clear();
    // The first case is the one with digipeaters: its header shows QQ0CCC-2 in upper case while
    // the list keeps qq0ccc-2.
    echo_sent_frame(*host, cases[0].parts);
    EXPECT_EQ(only_event()["digis"], Json::array({"qq0ccc-2", "WIDE1"}));
}

TEST_F(MonitorTest, InvalidUtf8FromCallersNeverBreaksThePayload) {
    // 0xFF is not valid anywhere in UTF-8, and 0xC3 opens a two-byte sequence that has no second
    // byte. Each becomes its own U+FFFD, written EF BF BD, so these four bytes come out as eight.
    const std::string bad = "ab\xFF\xC3";
    echo_sent_frame(*host, {.source = "QQ0AAA", .dest = "QQ0BBB", .control = "UI+", .info = bad,
                            .frame_type = "UI+", .info_len = bad.size()});
    const auto p = only_event();
    std::string text;
    // Dumping is checked apart from the info text, because a payload may look right as a value and
    // still fail when written out.
    EXPECT_NO_THROW(text = p.dump());
    EXPECT_EQ(p["info"], "ab\xEF\xBF\xBD\xEF\xBF\xBD");
}

}  // namespace
}  // namespace vyr
