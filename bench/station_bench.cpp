// The built program measured from outside, as an operator runs it: started
// in web mode on 127.0.0.1, fed by a KISS TNC at real rates (one frame per
// TCP segment) and in a burst, watched by 0, 10 and 100 WebSocket clients;
// then a large message board and a large log, and the memory that the
// largest frames full of control bytes cost with browsers that never read,
// also while such browsers keep joining.
// Prints one table of the measured figures, each the median over its rounds
// with the lowest and highest beside it (or taken once, where a figure is
// one event of a run), and the machine's load average at the start and the
// end. The floors take the same frames in turns with the program, round by
// round: a bare Asio reader (bare_reader) the paced frames at 40 frames/s,
// as the floor of waking up, reading and appending; direwolf's kissutil,
// where installed, those and the bursts, as the floor a plain KISS client
// sets.
//
//   station_bench [--only start|links|board|memory]... [--arg <program argument>]...
//                 [--clients N] [--beside path/to/other/build] [path/to/vyr-packet-desktop]
//
// --only runs the named groups alone (repeatable); --arg passes one more
// argument to the program. --beside runs only the paced rounds at 5 and 40
// frames/s, the program and another build in turns, for a change on the
// frame's path against the tree before it. Another count of network
// threads is compared with a build of its own (cmake
// -DVYR_NETWORK_THREADS=2). With --clients only the paced cases for N
// clients run (0 adds idle and the burst), for profiling one case at a time.
//
// CPU is the program's own (its threads' time from /proc), so the
// benchmark's clients and TNC do not count; latency runs from the TNC's
// send to each client's receipt. Figures from a loaded machine are worse
// and spread wider: run it on a quiet one, and give the load it prints.
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bench/station/browsers.h"
#include "bench/station/floors.h"
#include "bench/station/probe.h"
#include "bench/station/tnc.h"
#include "board/board_json.h"
#include "board/store.h"
#include "e2e/http_client.h"
#include "e2e/web_process.h"
#include "files/settings_file.h"
#include "support/temp_dir.h"

namespace vyr::bench {
namespace {

namespace fs = std::filesystem;

struct Row {
    std::string name;
    std::string figure;
};

std::string fixed(double value, int decimals) {
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double percentile_ms(std::vector<std::int64_t> values, double p) {
    if (values.empty()) return 0;
    const auto at = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1));
    std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(at), values.end());
    return static_cast<double>(values[at]) / 1e6;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

// "median (lowest-highest over N rounds)" of per-round figures.
std::string spread(const std::vector<double>& values, int decimals, const std::string& unit) {
    if (values.empty()) return "none";
    const auto [low, high] = std::minmax_element(values.begin(), values.end());
    return fixed(median(values), decimals) + unit + " (" + fixed(*low, decimals) + "-" + fixed(*high, decimals) +
           " over " + std::to_string(values.size()) + " rounds)";
}

// A figure that is one event of a run (the first open after a load, a peak):
// its spread is that of several runs.
std::string once(double value, int decimals, const std::string& unit) {
    return fixed(value, decimals) + unit + " (once)";
}

// The 1, 5 and 15 minute load averages, as /proc/loadavg gives them.
std::string load_average() {
    std::ifstream in("/proc/loadavg");
    std::string one, five, fifteen;
    if (!(in >> one >> five >> fifteen)) return "unknown";
    return one + " " + five + " " + fifteen;
}

// Extra arguments for every start of the program (--arg).
std::vector<std::string> extra_program_args;

// The program in web mode with its own data folder, prepared before it starts.
class Station {
public:
    explicit Station(const std::function<void(const fs::path& data)>& prepare = {}) {
        fs::create_directories(data_dir());
        AppSettings settings = default_settings();
        settings.callsign = "QQ0AAA";  // a station as it runs, with its settings file
        settings.messageBoardEnabled = true;
        settings.messageBoardCallsign = "QQ0BBS";
        (void)write_settings_atomic(data_dir() / "settings.json", settings);
        if (prepare) prepare(data_dir());
        for (int attempt = 0; attempt < 5 && !ready_; ++attempt) {
            port_ = test::free_loopback_port();
            const auto start = Clock::now();
            std::vector<std::string> args{"--web", "--bind", "127.0.0.1", "--port", std::to_string(port_)};
            args.insert(args.end(), extra_program_args.begin(), extra_program_args.end());
            run_.emplace(std::move(args), std::vector<std::string>{"XDG_DATA_HOME=" + home_.path().string()});
            ready_ = run_->wait_for_output("(Ctrl-C stops the server");
            startup_ms_ = ms_since(start);
        }
    }
    bool ready() const { return ready_; }
    unsigned short port() const { return port_; }
    pid_t pid() { return run_->pid(); }
    double startup_ms() const { return startup_ms_; }
    fs::path data_dir() const { return home_.path() / "VyrDesktop"; }

    test::HttpReply invoke(const std::string& body) { return test::invoke(port_, body); }

    bool connect_tnc(BenchTnc& tnc) {
        const auto reply = invoke(R"({"cmd":"kiss_connect","args":{"id":"b1","label":"Bench","host":"127.0.0.1","port":)" +
                                  std::to_string(tnc.port()) + R"(,"callsign":"QQ0AAA","ssid":0}})");
        return reply.body == R"({"ok":true,"value":null})" && tnc.accept_client();
    }

private:
    test::TempDir home_;
    unsigned short port_ = 0;
    std::optional<test::ProgramRun> run_;
    bool ready_ = false;
    double startup_ms_ = 0;
};

constexpr std::uint64_t kBurstFrames = 100000;
constexpr int kPacedRounds = 5;  // rounds of each paced rate, 4 s each up to 40 frames/s, then 2 s
constexpr int kBurstRounds = 3;  // bursts of the program, each followed by kissutil's

struct Measures {
    std::vector<Row> rows;
    std::uint64_t next_seq = 1;
};

// The floors' figures of the paced rounds at 40 frames/s, each round taken
// right after the program's.
struct PacedFloors {
    std::vector<double> program, bare, kissutil;  // CPU us per frame, per round
};

void progress(const std::string& what) {
    std::fprintf(stderr, "station_bench: %s\n", what.c_str());
}

void startup_rows(Measures& m) {
    progress("start-up");
    std::vector<double> times;
    for (int i = 0; i < 5; ++i) {
        Station s;
        if (s.ready()) times.push_back(s.startup_ms());
    }
    m.rows.push_back({"start-up to serving", spread(times, 1, " ms")});
}

std::vector<double> ratios(const std::vector<double>& a, const std::vector<double>& b) {
    std::vector<double> out;
    for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i)
        if (b[i] > 0) out.push_back(a[i] / b[i]);
    return out;
}

void paced_floor_rows(Measures& m, const PacedFloors& f) {
    const auto floor_row = [&](const std::string& name, const std::vector<double>& floor, const std::string& missing) {
        if (floor.empty()) {
            m.rows.push_back({name, missing});
            return;
        }
        m.rows.push_back({name + ": CPU per frame", spread(floor, 1, " us")});
    };
    floor_row("floor: bare Asio reader + append, 40 frames/s, in turns", f.bare, "bare_reader did not connect");
    const auto against_bare = ratios(f.program, f.bare);
    if (!against_bare.empty())
        m.rows.push_back({"  40 frames/s, no client: the program's CPU per frame / the bare reader's, same rounds",
                          spread(against_bare, 2, "x")});
    floor_row("floor: kissutil, 40 frames/s, in turns", f.kissutil,
              KissutilFloor::installed() ? "kissutil did not connect" : "kissutil not installed");
    const auto against_kissutil = ratios(f.program, f.kissutil);
    if (!against_kissutil.empty())
        m.rows.push_back({"  40 frames/s, no client: the program's CPU per frame / kissutil's, same rounds",
                          spread(against_kissutil, 2, "x")});
}

// What the raw logs of a station's log folder hold: the dumps of received
// frames, and the entries they say could not be written.
struct RawLogCount {
    std::uint64_t frames = 0;
    std::uint64_t lost = 0;
};

RawLogCount count_raw_log(const fs::path& logs) {
    RawLogCount count;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(logs, ec)) {
        if (!entry.path().filename().string().ends_with("_raw.log")) continue;
        std::ifstream in(entry.path(), std::ios::binary);
        for (std::string line; std::getline(in, line);) {
            if (line.find("] KISS RX  ") != std::string::npos) ++count.frames;
            const auto at = line.find("] log: ");
            if (at != std::string::npos && line.find("could not be written") != std::string::npos)
                count.lost += std::strtoull(line.c_str() + at + 7, nullptr, 10);
        }
    }
    return count;
}

// The raw log once the writer has caught up with `frames` frames (the log
// pages flush it), or as it stands after 30 s.
RawLogCount raw_log_after(Station& station, std::uint64_t frames) {
    const auto start = Clock::now();
    for (;;) {
        (void)test::http_get(station.port(), "/api/logs");
        const auto count = count_raw_log(station.data_dir() / "logs");
        if (count.frames + count.lost >= frames || ms_since(start) > 30000) return count;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
}

// A change on the frame's path against the build before it: both programs
// run at once, each with its own TNC, and take the same paced rounds in
// turns, who goes first alternating, so a machine's moods fall on both
// alike. The figure is the median of the per-round ratios; the rates are
// the two a change is judged at, a real 1200-baud channel's and a busy one.
constexpr int kBesideRounds = 10;

void beside_rows(Measures& m, const std::string& program, const std::string& other) {
    progress("this program and " + other + " in turns");
    const auto started = [](const std::string& path) {
        ::setenv("VYR_EXE", path.c_str(), 1);
        return std::make_unique<Station>();
    };
    const auto mine = started(program);
    const auto theirs = started(other);
    ::setenv("VYR_EXE", program.c_str(), 1);
    BenchTnc mine_tnc;
    BenchTnc their_tnc;
    if (!mine->ready() || !theirs->ready() || !mine->connect_tnc(mine_tnc) || !theirs->connect_tnc(their_tnc)) {
        m.rows.push_back({"beside " + other, "a program did not start or connect its TNC"});
        return;
    }
    const auto round_us = [](Station& station, BenchTnc& tnc, std::uint64_t first, std::uint64_t count, double rate) {
        const auto cpu0 = process_cpu_ns(station.pid());
        tnc.send_paced(first, count, rate);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        return static_cast<double>(process_cpu_ns(station.pid()) - cpu0) / static_cast<double>(count) / 1e3;
    };
    for (const double rate : {5.0, 40.0}) {
        const auto count = static_cast<std::uint64_t>(rate * 4);
        std::vector<double> ours;
        std::vector<double> others;
        for (int round = 0; round < kBesideRounds; ++round) {
            const auto first = m.next_seq;
            m.next_seq += count;
            if (round % 2 == 0) {
                ours.push_back(round_us(*mine, mine_tnc, first, count, rate));
                others.push_back(round_us(*theirs, their_tnc, first, count, rate));
            } else {
                others.push_back(round_us(*theirs, their_tnc, first, count, rate));
                ours.push_back(round_us(*mine, mine_tnc, first, count, rate));
            }
        }
        const auto against = ratios(ours, others);
        m.rows.push_back({fixed(rate, 0) + " frames/s, no client: CPU per frame, this program / the other, same rounds",
                          spread(against, 2, "x")});
        m.rows.push_back({"  this program", spread(ours, 1, " us/frame")});
        m.rows.push_back({"  the other", spread(others, 1, " us/frame")});
    }
}

// The paced cases for one number of clients; with none, idle, the floors in
// turns and the bursts too.
void link_rows(Measures& m, int client_count) {
    progress("frames with " + std::to_string(client_count) + " clients");
    Station station;
    if (!station.ready()) {
        m.rows.push_back({std::to_string(client_count) + " clients", "program did not start"});
        return;
    }
    Browsers browsers(station.port(), client_count);
    BenchTnc tnc;
    if (!station.connect_tnc(tnc)) {
        m.rows.push_back({std::to_string(client_count) + " clients", "link did not connect"});
        return;
    }
    const auto pid = station.pid();
    const auto label = std::to_string(browsers.connected()) + " clients";
    const auto station_first_seq = m.next_seq;
    // The floors run beside the program, so each takes its rounds right
    // after the program's and the machine's moods fall on both alike.
    std::optional<BareReaderFloor> bare;
    std::optional<KissutilFloor> kissutil;
    if (client_count == 0) {
        progress("the floors: bare_reader and kissutil");
        bare.emplace();
        if (KissutilFloor::installed()) kissutil.emplace();
    }
    PacedFloors floors;

    if (client_count == 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        std::vector<double> percents;
        for (int round = 0; round < kPacedRounds; ++round) {
            const auto cpu0 = process_cpu_ns(pid);
            const auto start = Clock::now();
            std::this_thread::sleep_for(std::chrono::seconds(1));
            percents.push_back(100.0 * static_cast<double>(process_cpu_ns(pid) - cpu0) / (ms_since(start) * 1e6));
        }
        m.rows.push_back({"idle, one link, no client: CPU, rounds of 1 s", spread(percents, 3, " % of a core")});
    }

    for (const double rate : {5.0, 40.0, 200.0, 1000.0}) {
        // Every rate is sent in rounds and each figure is given over them:
        // one round on a shared machine moves by 10 to 20 %. 5 frames/s is a
        // 1200-baud channel's real rate, where every frame wakes the log
        // writer; 40 a busy one's, where the floors take the same rounds.
        const bool with_floors = rate == 40 && client_count == 0;
        const auto count = static_cast<std::uint64_t>(rate * (rate <= 40 ? 4 : 2));
        std::vector<double> round_us, round_core, round_p50, round_p99;
        std::uint64_t lost = 0;
        for (int round = 0; round < kPacedRounds; ++round) {
            const auto round_first = m.next_seq;
            m.next_seq += count;
            const auto cpu0 = process_cpu_ns(pid);
            const auto start = Clock::now();
            tnc.send_paced(round_first, count, rate);
            if (browsers.connected() > 0)
                browsers.wait_for(round_first + count - 1);
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
            const auto round_ns = static_cast<double>(process_cpu_ns(pid) - cpu0);
            round_us.push_back(round_ns / static_cast<double>(count) / 1e3);
            round_core.push_back(100.0 * round_ns / (ms_since(start) * 1e6));
            if (browsers.connected() > 0) {
                const auto got = browsers.take(round_first, round_first + count - 1);
                round_p50.push_back(percentile_ms(got.latencies_ns, 0.5));
                round_p99.push_back(percentile_ms(got.latencies_ns, 0.99));
                lost += got.lost;
            }
            if (!with_floors) continue;
            // The same frames through the floors, in turns with the program.
            if (bare && bare->ready())
                if (const auto r = bare->paced(round_first, count, rate)) floors.bare.push_back(r->cpu_us_per_frame);
            if (kissutil && kissutil->ready())
                if (const auto r = kissutil->paced(round_first, count, rate))
                    floors.kissutil.push_back(r->cpu_us_per_frame);
        }
        if (with_floors) floors.program = round_us;

        const auto name = fixed(rate, 0) + " frames/s, " + label;
        m.rows.push_back({name + ": CPU per frame", spread(round_us, 1, " us")});
        m.rows.push_back({"  share of a core", spread(round_core, 1, " %")});
        if (browsers.connected() > 0) {
            m.rows.push_back({"  latency p50", spread(round_p50, 2, " ms")});
            m.rows.push_back({"  latency p99", spread(round_p99, 2, " ms")});
            m.rows.push_back({"  frames a client never got, all rounds", std::to_string(lost)});
        }
        m.rows.push_back({"  RSS after the rounds", once(rss_mib(pid), 1, " MiB")});
        if (with_floors) paced_floor_rows(m, floors);
    }

    if (client_count == 0) {
        // Bursts of the same frames, the program's and kissutil's in turns.
        std::vector<double> rates, cpu_us, floor_rates, floor_cpu_us;
        bool done = true;
        for (int round = 0; round < kBurstRounds && done; ++round) {
            const auto first = m.next_seq;
            const auto last = first + kBurstFrames - 1;
            m.next_seq = last + 1;
            const auto stream = BenchTnc::burst_stream(first, kBurstFrames);
            const auto cpu0 = process_cpu_ns(pid);
            const auto start = Clock::now();
            tnc.send_all(stream);
            // Done when the last frame's event is in the replay the snapshot holds.
            done = false;
            while (!done && ms_since(start) < 60000) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
                done = test::http_get(station.port(), "/api/state").body.find(seq_marker(last)) != std::string::npos;
            }
            const double seconds = ms_since(start) / 1e3;
            const auto cpu_ns = static_cast<double>(process_cpu_ns(pid) - cpu0);
            if (!done) break;
            rates.push_back(kBurstFrames / seconds);
            cpu_us.push_back(cpu_ns / kBurstFrames / 1e3);
            if (kissutil && kissutil->ready())
                if (const auto r = kissutil->burst(first, kBurstFrames)) {
                    floor_rates.push_back(r->frames_per_second);
                    floor_cpu_us.push_back(r->cpu_us_per_frame);
                }
        }
        if (done) {
            m.rows.push_back({"burst of 100,000 frames, no client: rate", spread(rates, 0, " frames/s")});
            m.rows.push_back({"  CPU per frame", spread(cpu_us, 2, " us")});
            m.rows.push_back({"  RSS after the bursts", once(rss_mib(pid), 1, " MiB")});
        } else {
            m.rows.push_back({"burst of 100,000 frames, no client", "did not finish in 60 s"});
        }
        if (floor_rates.empty()) {
            m.rows.push_back({"floor: kissutil, same bursts in turns",
                              KissutilFloor::installed() ? "kissutil did not take the bursts" : "kissutil not installed"});
        } else {
            m.rows.push_back({"floor: kissutil, same bursts in turns: rate", spread(floor_rates, 0, " frames/s")});
            m.rows.push_back({"  CPU per frame", spread(floor_cpu_us, 2, " us")});
            m.rows.push_back(
                {"  burst: the program's rate / kissutil's, same rounds", spread(ratios(rates, floor_rates), 2, "x")});
        }
        // Every frame heard, paced or in a burst, has its dump in the raw
        // log: a full log queue holds the TNC back instead of dropping them.
        const auto sent = m.next_seq - station_first_seq;
        const auto logged = raw_log_after(station, sent);
        m.rows.push_back({"  raw log after the bursts: frames' dumps written / sent, entries lost",
                          std::to_string(logged.frames) + " / " + std::to_string(sent) + ", " +
                              std::to_string(logged.lost) + " lost"});
    }
}

BbsData big_board(std::size_t count) {
    BbsData data;
    const std::string body_line = "Net tonight at 20:00 on 145.550, all stations welcome; check-ins by call and name.";
    for (std::size_t i = 0; i < count; ++i) {
        BbsMessage msg;
        msg.id = static_cast<std::uint32_t>(i + 1);
        msg.st = i % 10 == 0 ? "P" : "B";
        msg.to = i % 10 == 0 ? "QQ0AAA" : "ALL";
        msg.from = "QQ" + std::to_string(i % 10) + "XYZ";
        msg.date = "03/07/25 14:05:09";
        msg.subject = "Bulletin number " + std::to_string(i + 1) + " about the weekly net";
        for (int line = 0; line < 5; ++line) msg.body += (line ? "\n" : "") + body_line;
        msg.read = i % 3 == 0;
        if (i % 7 == 0) msg.path = {"QQ0DIG-1", "QQ0DIG-2"};
        data.messages.push_back(std::move(msg));
    }
    data.next_id = static_cast<std::uint32_t>(count + 1);
    return data;
}

void board_connect_row(Measures& m, Station& station);

void board_and_log_rows(Measures& m) {
    progress("a board of 50,000 messages and a 50 MiB log");
    constexpr std::size_t kMessages = 50000;
    const std::string log_name = "991231_bench.log";
    Station station([&](const fs::path& data) {
        (void)write_board_data(data / kBoardDataFileName, big_board(kMessages));
        fs::create_directories(data / "logs");
        std::ofstream log(data / "logs" / log_name, std::ios::binary);
        const std::string line = "[12:00:00.000] QQ0BBB>QQ0CCC: a monitored frame of ordinary length, logged\n";
        for (std::size_t written = 0; written < 50u * 1024 * 1024; written += line.size()) log << line;
    });
    if (!station.ready()) {
        m.rows.push_back({"board of 50,000 messages", "program did not start"});
        return;
    }
    const auto pid = station.pid();
    const auto board_mib = static_cast<double>(fs::file_size(station.data_dir() / kBoardDataFileName)) / (1 << 20);

    std::vector<double> opens;
    bool ok = true;
    for (int i = 0; i < 10; ++i) {
        const auto start = Clock::now();
        ok = ok && station.invoke(R"({"cmd":"pbbs_admin_open"})").body.starts_with(R"({"ok":true)");
        opens.push_back(ms_since(start));
    }
    const auto start = Clock::now();
    const auto list_cpu0 = process_cpu_ns(pid);
    const auto listing = station.invoke(R"({"cmd":"pbbs_admin_send","args":{"line":"L"}})");
    const double list_ms = ms_since(start);
    const double list_cpu_ms = static_cast<double>(process_cpu_ns(pid) - list_cpu0) / 1e6;
    ok = ok && listing.body.starts_with(R"({"ok":true)");
    std::vector<double> relists;
    for (int i = 0; i < 5 && ok; ++i) {
        const auto again = Clock::now();
        ok = station.invoke(R"({"cmd":"pbbs_admin_send","args":{"line":"L"}})").body.starts_with(R"({"ok":true)");
        relists.push_back(ms_since(again));
    }
    const double rss = rss_mib(pid);

    const std::string size = fixed(board_mib, 1) + " MiB file";
    if (!ok) {
        m.rows.push_back({"board of 50,000 messages (" + size + ")", "the console did not answer"});
        return;
    }
    m.rows.push_back({"board of 50,000 messages (" + size + "): first console open", once(opens.front(), 1, " ms")});
    m.rows.push_back({"  later console opens", spread(std::vector<double>(opens.begin() + 1, opens.end()), 1, " ms")});
    m.rows.push_back({"  L (list), the first after the load", once(list_ms, 1, " ms")});
    m.rows.push_back({"  program CPU of that L", once(list_cpu_ms, 1, " ms")});
    m.rows.push_back({"  L again", spread(relists, 1, " ms")});
    m.rows.push_back({"  RSS after ten opens and L", once(rss, 1, " MiB")});

    const double before = rss_mib(pid);
    const double peak_before = status_mib(pid, "VmHWM");
    const auto reply = test::http_get(station.port(), "/api/logs/" + log_name);
    const double added = rss_mib(pid) - before;
    const double peak_added = std::max(0.0, status_mib(pid, "VmHWM") - peak_before);
    const bool served = reply.status == 200 && reply.body.size() >= 50u * 1024 * 1024;
    m.rows.push_back({"serving a 50 MiB log: RSS added",
                      served ? once(added, 1, " MiB") + ", peak added " + once(peak_added, 1, " MiB") : "not served"});
    board_connect_row(m, station);
}

// The same station's board visited over a KISS link: 6,000 users connect
// and leave, each one noted in the heard list (its writer writes the latest
// list at most once a second), then the console opens and lists again. What
// the process then holds.
void board_connect_row(Measures& m, Station& station) {
    constexpr int kConnects = 6000;
    const std::string name = "  RSS after " + std::to_string(kConnects) + " board connects, ten opens and L";
    BenchTnc tnc;
    if (!station.connect_tnc(tnc)) {
        m.rows.push_back({name, "link did not connect"});
        return;
    }
    tnc.discard_replies();
    const auto heard_file = station.data_dir() / kBoardHeardFileName;
    // 250 connects a second, so the heard writer runs through them all.
    const auto start = Clock::now();
    for (int i = 0; i < kConnects; ++i) {
        std::this_thread::sleep_until(start + std::chrono::milliseconds(4 * i));
        char call[8];
        std::snprintf(call, sizeof call, "Q%05d", i);
        for (const std::uint8_t control : {0x3F, 0x53})  // SABM, then DISC
            (void)tnc.send_all(test::kiss_wrap(build_frame("QQ0BBS", 1, call, 0, control, {}, {}, true)));
    }
    bool all_heard = false;
    for (int wait = 0; wait < 200 && !all_heard; ++wait) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        std::ifstream in(heard_file, std::ios::binary);
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const auto heard = heard_list_from_text(text);
        all_heard = heard && heard->size() == kHeardListLimit;
    }
    bool ok = all_heard;
    for (int i = 0; i < 10; ++i)
        ok = ok && station.invoke(R"({"cmd":"pbbs_admin_open"})").body.starts_with(R"({"ok":true)");
    ok = ok && station.invoke(R"({"cmd":"pbbs_admin_send","args":{"line":"L"}})").body.starts_with(R"({"ok":true)");
    const double rss = rss_mib(station.pid());
    m.rows.push_back({name, ok ? once(rss, 1, " MiB") : "not all heard"});
}

// The largest frames a station on the channel can send, full of control
// bytes: each becomes about a megabyte of event text. What the replay, the
// state text and browsers that never read then cost.
void big_frame_rows(Measures& m) {
    progress("400 frames of 64 KB control bytes, then 100 browsers that never read");
    constexpr int kFrames = 400;
    constexpr int kSilent = 100;
    Station station;
    BenchTnc tnc;
    if (!station.ready() || !station.connect_tnc(tnc)) {
        m.rows.push_back({"big frames", "program or link did not start"});
        return;
    }
    const auto pid = station.pid();
    const auto frames = [](int first, int count) {
        std::vector<std::uint8_t> out;
        for (int n = first; n < first + count; ++n) {
            std::string info = "#" + std::to_string(n) + ".";
            info += std::string(65000 - info.size(), '\x01');
            const auto wrapped = test::kiss_wrap(build_ui_frame("QQ0AAA", 0, "QQ0BBB", 1, text_bytes(info), {}));
            out.insert(out.end(), wrapped.begin(), wrapped.end());
        }
        return out;
    };
    const auto state_holds = [&](int n, double& ms, std::size_t& bytes) {
        const auto start = Clock::now();
        const auto reply = test::http_get(station.port(), "/api/state");
        ms = ms_since(start);
        bytes = reply.body.size();
        return reply.body.find("#" + std::to_string(n) + ".") != std::string::npos;
    };
    double state_ms = 0;
    std::size_t state_bytes = 0;
    const auto wait_state = [&](int n) {
        const auto start = Clock::now();
        while (!state_holds(n, state_ms, state_bytes))
            if (ms_since(start) > 120000) return false;
        return true;
    };
    tnc.send_all(frames(0, kFrames));
    const bool heard = wait_state(kFrames - 1);
    const double rss_replay = rss_mib(pid);
    if (!heard) {
        m.rows.push_back({"400 frames of 64 KB control bytes", "not heard in 120 s"});
        return;
    }
    m.rows.push_back({"400 frames of 64 KB control bytes: /api/state size",
                      fixed(static_cast<double>(state_bytes) / (1 << 20), 1) + " MiB"});
    m.rows.push_back({"  /api/state time", once(state_ms, 1, " ms")});
    m.rows.push_back({"  RSS with the replay full", once(rss_replay, 1, " MiB")});

    reset_peak_rss(pid);
    std::vector<std::unique_ptr<test::WsClient>> silent;
    for (int i = 0; i < kSilent; ++i) silent.push_back(std::make_unique<test::WsClient>(station.port()));
    const auto open = std::count_if(silent.begin(), silent.end(), [](const auto& c) { return c->open(); });
    tnc.send_all(frames(kFrames, 100));
    const bool heard_more = wait_state(kFrames + 99);
    const double rss_silent = rss_mib(pid);
    const double peak = status_mib(pid, "VmHWM");
    const double per_client = std::max(0.0, peak - rss_replay) / static_cast<double>(std::max<long>(open, 1));
    const auto silent_name = "  " + std::to_string(open) + " browsers that never read, 100 more such frames";
    if (!heard_more) {
        m.rows.push_back({silent_name, "not heard in 120 s"});
        return;
    }
    m.rows.push_back({silent_name + ": RSS", once(rss_silent, 1, " MiB") + ", peak " + once(peak, 1, " MiB")});
    m.rows.push_back({"  peak added per browser that never reads", once(per_client * 1024, 0, " KiB")});
}

// Big frames as fast as the program takes them, and a new browser that
// never reads every `every`: the peak memory of the whole program, which the
// budget of what browsers hold beyond the replay and the cap on streams
// opening at once keep bounded.
void joining_rows(Measures& m) {
    for (const auto every : {std::chrono::milliseconds(50), std::chrono::milliseconds(25)}) {
        const auto every_text = std::to_string(every.count()) + " ms";
        progress("frames of 60 KB control bytes as fast as taken, a browser that never reads joining every " +
                 every_text);
        Station station;
        BenchTnc tnc;
        if (!station.ready() || !station.connect_tnc(tnc)) {
            m.rows.push_back({"silent browsers joining", "program or link did not start"});
            return;
        }
        std::atomic<bool> stopping = false;
        std::atomic<int> sent = 0;
        std::thread sender([&] {
            for (int n = 0; !stopping; ++n) {
                std::string info = "#" + std::to_string(n) + ".";
                info += std::string(60000 - info.size(), '\x01');
                if (!tnc.send_all(test::kiss_wrap(build_ui_frame("QQ0AAA", 0, "QQ0BBB", 1, text_bytes(info), {}))))
                    break;
                ++sent;
            }
        });
        while (sent < 20) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        const auto start = Clock::now();
        const int sent_before = sent;
        std::vector<std::unique_ptr<test::WsClient>> silent;
        while (Clock::now() - start < std::chrono::seconds(15)) {
            silent.push_back(std::make_unique<test::WsClient>(station.port()));
            std::this_thread::sleep_for(every);
        }
        const double seconds = ms_since(start) / 1000;
        const double peak = status_mib(station.pid(), "VmHWM");
        const double rate = (sent - sent_before) / seconds;
        const auto joined = silent.size();
        stopping = true;
        silent.clear();  // lets the program take the last frame
        sender.join();
        m.rows.push_back({"a browser that never reads joining every " + every_text + " for 15 s (" +
                              std::to_string(joined) + " in all, " + fixed(rate, 0) +
                              " such frames/s): peak RSS",
                          once(peak, 1, " MiB")});
    }
}

void print_table(const std::vector<Row>& rows) {
    std::size_t name_width = 4;
    for (const auto& r : rows) name_width = std::max(name_width, r.name.size());
    const auto line = [&](const std::string& a, const std::string& b) {
        std::printf("%-*s | %s\n", static_cast<int>(name_width), a.c_str(), b.c_str());
    };
    line("case", "figure");
    line(std::string(name_width, '-'), "------");
    for (const auto& r : rows) line(r.name, r.figure);
}

}  // namespace
}  // namespace vyr::bench

int main(int argc, char** argv) {
    using namespace vyr::bench;
    std::string program = VYR_BENCH_PROGRAM;
    std::vector<std::string> only;
    std::optional<int> only_clients;
    std::optional<std::string> beside;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--clients" && i + 1 < argc)
            only_clients = std::atoi(argv[++i]);
        else if (arg == "--beside" && i + 1 < argc)
            beside = argv[++i];
        else if ((arg == "--only" || arg == "--arg") && i + 1 < argc)
            (arg == "--only" ? only : extra_program_args).emplace_back(argv[++i]);
        else
            program = arg;
    }
    const auto wanted = [&](const char* group) {
        return only.empty() || std::find(only.begin(), only.end(), group) != only.end();
    };
    for (const auto* path : {&program, beside ? &*beside : &program}) {
        if (::access(path->c_str(), X_OK) != 0) {
            std::fprintf(stderr, "station_bench: cannot run %s\n", path->c_str());
            return 1;
        }
    }
    ::setenv("VYR_EXE", program.c_str(), 1);
    ::signal(SIGPIPE, SIG_IGN);
    // The load of the machine beside the figures: a figure taken under load
    // runs higher and spreads wider, and another machine's needs its own.
    std::printf("station_bench: %s on %u cores\nload average (1, 5, 15 min) at the start: %s\n", program.c_str(),
                std::thread::hardware_concurrency(), load_average().c_str());
    std::fflush(stdout);

    Measures m;
    if (beside) {
        beside_rows(m, program, *beside);
    } else if (only_clients) {
        link_rows(m, *only_clients);
    } else {
        if (wanted("start")) startup_rows(m);
        if (wanted("links"))
            for (const int clients : {0, 10, 100}) link_rows(m, clients);
        if (wanted("board")) board_and_log_rows(m);
        if (wanted("memory")) {
            big_frame_rows(m);
            joining_rows(m);
        }
    }
    print_table(m.rows);
    std::printf("load average (1, 5, 15 min) at the end: %s\n", load_average().c_str());
    return 0;
}
