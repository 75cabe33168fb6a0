#pragma once
// A remote station that uses the station's board or chat the way a TNC runs
// an AX.25 link: its lines go out as I-frames, each with P so the station
// answers it at once, up to four unacknowledged. An RNR holds it back until
// an RR lets it go on; then, as after a REJ, it sends again every frame not
// yet acknowledged (the station keeps only what it acknowledged). It takes
// the station's I-frames in sequence and acknowledges them, unless the test
// has it hold its acknowledgements back, as a station that has not yet
// looked at what it got.
#include <chrono>
#include <deque>
#include <string>
#include <vector>

#include "integration/connected_fixture.h"
#include "support/data_folder.h"

namespace vyr::test {

class Caller {
public:
    static constexpr std::size_t kWindow = 4;

    Caller(Station& st, const std::string& call, std::string to, std::uint8_t to_ssid)
        : tnc_(st.tnc), remote_(st.tnc, call), call_(call), to_(std::move(to)), to_ssid_(to_ssid) {}

    void connect() { remote_.send(to_, to_ssid_, 0x3F, true); }

    // Queues a line (CR added) and sends what the window and the station allow.
    void line(const std::string& text) {
        lines_.push_back(text + "\r");
        pump(std::chrono::milliseconds(0));
    }

    // Plays the link (acknowledging, sending, sending again) until the text
    // received since the mark contains `needle`; true when it does.
    bool read_until(const std::string& needle, std::chrono::milliseconds limit = kPatience) {
        return play_until([&] { return text_.find(needle, mark_) != std::string::npos; }, limit);
    }
    // Plays the link until `done` holds; true when it does.
    template <class Pred>
    bool play_until(Pred done, std::chrono::milliseconds limit = kPatience) {
        const auto end = std::chrono::steady_clock::now() + limit;
        for (;;) {
            pump(std::chrono::milliseconds(5));
            if (done()) return true;
            if (std::chrono::steady_clock::now() > end) return false;
        }
    }

    // Holds back, or gives again, the acknowledgement of what the station sent.
    void acknowledge(bool on) {
        acking_ = on;
        if (on && acked_ != vr_) {
            acked_ = vr_;
            send_rr();
        }
    }
    // The station's last word on its receiver was RNR.
    bool held_back() const { return busy_; }
    // Lines not yet taken by the station (queued or unacknowledged).
    std::size_t untaken() const { return lines_.size() + unacked_.size(); }
    std::size_t rnr_seen() const { return rnr_seen_; }

    // From now on read_until and since_mark look only at text that comes after.
    void mark() { mark_ = text_.size(); }
    std::string since_mark() const { return text_.substr(mark_); }
    std::vector<Ax25Frame> frames_to_me() const {
        std::vector<Ax25Frame> out;
        for (auto& f : remote_.heard())
            if (f.dest == call_) out.push_back(f);
        return out;
    }
    const std::string& text() const { return text_; }
    Remote& remote() { return remote_; }

private:
    // Takes what the station sent since the last look (waiting up to `wait`
    // for something), then sends what may go.
    void pump(std::chrono::milliseconds wait) {
        const auto fresh = tnc_.frames_after(seen_, wait);
        seen_ += fresh.size();
        for (const auto& raw : fresh) {
            if (raw.command != 0) continue;
            const auto f = parse_ax25_frame(raw.data);
            if (f && f->dest == call_ && f->source == to_ && f->source_ssid == to_ssid_) take(*f);
        }
        if (!busy_ && !unacked_.empty() && std::chrono::steady_clock::now() - progress_ > kStall) {
            // An answer went missing: our T1, without the station's clock.
            next_ = 0;
            progress_ = std::chrono::steady_clock::now();
        }
        send_more();
    }

    void take(const Ax25Frame& f) {
        const bool i = is_i(f);
        const bool s = (f.control & 0x03) == 0x01;
        if (i || s) take_ack(nr_of(f));
        if (i) {
            if (ns_of(f) == vr_) {
                vr_ = (vr_ + 1) % 8;
                text_ += info_of(f);
            }
            if (acking_) {
                acked_ = vr_;
                send_rr();
            }
            return;
        }
        if (!s) return;
        switch (f.control & 0x0F) {
            case 0x05:  // RNR
                busy_ = true;
                ++rnr_seen_;
                break;
            case 0x01:  // RR
                if (busy_) {
                    busy_ = false;
                    next_ = 0;
                }
                break;
            case 0x09:  // REJ
                busy_ = false;
                next_ = 0;
                break;
        }
    }

    // N(R) acknowledges our frames before it, when it lies within what we sent.
    void take_ack(std::uint8_t nr) {
        const std::size_t count = (nr + 8 - va_) % 8;
        if (count == 0 || count > unacked_.size()) return;
        unacked_.erase(unacked_.begin(), unacked_.begin() + static_cast<std::ptrdiff_t>(count));
        va_ = nr;
        next_ = next_ > count ? next_ - count : 0;
        progress_ = std::chrono::steady_clock::now();
    }

    void send_more() {
        while (!busy_) {
            if (next_ >= unacked_.size()) {
                if (lines_.empty() || unacked_.size() >= kWindow) return;
                unacked_.push_back(std::move(lines_.front()));
                lines_.pop_front();
                if (unacked_.size() == 1) progress_ = std::chrono::steady_clock::now();
            }
            const auto ns = static_cast<std::uint8_t>((va_ + next_) % 8);
            remote_.send(to_, to_ssid_, static_cast<std::uint8_t>(ctl_iframe(acked_, ns) | 0x10), true,
                         unacked_[next_]);
            ++next_;
        }
    }

    void send_rr() { remote_.send(to_, to_ssid_, ctl_rr(acked_, false), false); }

    static constexpr std::chrono::milliseconds kStall{2000};

    FakeKissTnc& tnc_;
    Remote remote_;
    std::string call_;
    std::string to_;
    std::uint8_t to_ssid_;
    std::size_t seen_ = 0;                 // frames of the wire looked at
    std::deque<std::string> lines_;        // not yet sent
    std::deque<std::string> unacked_;      // sent, N(S) from va_ on
    std::size_t next_ = 0;                 // the unacknowledged frame to send next
    std::uint8_t va_ = 0;                  // N(S) of the oldest unacknowledged frame
    bool busy_ = false;                    // the station said RNR
    std::size_t rnr_seen_ = 0;
    std::uint8_t vr_ = 0;                  // N(S) expected of the station's next I-frame
    std::uint8_t acked_ = 0;               // N(R) we have told the station
    bool acking_ = true;
    std::chrono::steady_clock::time_point progress_ = std::chrono::steady_clock::now();
    std::string text_;
    std::size_t mark_ = 0;
};

inline Caller caller(Station& st, const std::string& call, const std::string& to, std::uint8_t to_ssid) {
    return Caller(st, call, to, to_ssid);
}

// A station QQ0AAA whose board QQ0BRD-1 is on, on a KISS link to its fake TNC.
class BoardStationTest : public DataFolderTest {
protected:
    void SetUp() override {
        DataFolderTest::SetUp();
        write_settings([](AppSettings& s) {
            s.callsign = "QQ0AAA";
            s.messageBoardEnabled = true;
            s.messageBoardCallsign = "QQ0BRD";
            s.messageBoardSsid = 1;
        });
        station = std::make_unique<Station>("QQ0AAA", fast_params());
    }
    std::size_t occupied_slots() {
        return station->with_conn([](Connection& c) {
            std::size_t n = 0;
            for (auto& s : c.incoming_sessions) n += s.has_value();
            return n;
        });
    }
    std::unique_ptr<Station> station;
};

}  // namespace vyr::test
