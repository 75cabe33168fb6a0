// The desktop window as the operator and the page meet it: the built
// program on a virtual display with a window manager, its page driven
// through the shell's test hook, its window through the window manager.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>
#include <set>

#include "text/json.h"
#include "desktop_gui/desktop_app.h"
#include "embedded/client_files.h"
#include "embedded/version.h"
#include "ax25/ax25.h"
#include "files/daily_log.h"
#include "support/await_on.h"
#include "support/fake_kiss_tnc.h"

namespace vyr::test {
namespace {

using namespace std::chrono_literals;

std::filesystem::path screenshot_folder() {
    const char* dir = std::getenv("VYR_SCREENSHOT_DIR");
    return dir ? dir : std::filesystem::temp_directory_path();
}

Json settings_file(const std::filesystem::path& home) {
    return Json::parse(read_file(home / "VyrDesktop" / "settings.json"), nullptr, false);
}

void write_settings(const std::filesystem::path& home, const Json& record) {
    std::filesystem::create_directories(home / "VyrDesktop");
    write_file(home / "VyrDesktop" / "settings.json", record.dump());
}

// Closes the window as its close button would and waits for the program to end.
void close_and_wait(X11Probe& x, Window w, DesktopApp& app) {
    x.request_close(w);
    EXPECT_EQ(app.run().wait_exit(30s), 0) << app.run().err();
}

// The page's side of a session with the station, written as the page
// would: the host object only. Its result is one JSON text.
std::string page_script(std::uint16_t tnc_port) {
    return R"JS(
const ipc = window.__VYR_IPC__;
const out = { href: location.href, metadata: ipc.metadata };
const failure = async (cmd, args) => { try { await ipc.invoke(cmd, args); return null; } catch (e) { return e; } };

const settings = await ipc.invoke('load_settings');
out.settingsCallsignType = typeof settings.callsign;
out.unknown = await failure('web_info', {});
out.unknownCase = await failure('Load_settings');
out.badArgument = await failure('ax25_send_iframe', { connId: 'c1', tab: '1', text: 'x' });
out.snakeCase = await failure('ax25_connect', { conn_id: 'c1', tab: 0, remote: 'QQ0B', remoteSsid: 0, via: '' });
out.bytes = await failure('kiss_connect', new Uint8Array([1, 2]));
out.history = await ipc.invoke('save_history', { key: 'k', value: 'v', max: 5 }).then(() => ipc.invoke('load_history', { key: 'k' }));

const index = await fetch('vyr://main/index.html');
out.indexStatus = index.status;
out.indexBytes = Array.from(new Uint8Array(await index.arrayBuffer()));
out.missingStatus = (await fetch('vyr://main/no-such-file.js')).status;

out.maximized = await ipc.invoke('window|is_maximized');
out.outerSize = await ipc.invoke('window|outer_size');
out.outerPosition = await ipc.invoke('window|outer_position');

out.popup = window.open('https://example.org/', '_blank') === null ? 'refused' : 'opened';
out.eventsHelper = typeof window.__VYR_IPC_EVENTS__.unregisterListener;

// A listener that is dropped again hears nothing.
const dropped = [];
const droppedId = ipc.transformCallback((e) => dropped.push(e));
out.listenAnswer = (await ipc.invoke('event|listen', { event: 'unproto-frame', target: { kind: 'Any' }, handler: droppedId })) === droppedId;
window.__VYR_IPC_EVENTS__.unregisterListener('unproto-frame', droppedId);
out.unlistenAnswer = await ipc.invoke('event|unlisten', { event: 'unproto-frame', handler: droppedId });

const events = [];
const heard = new Promise((resolve) => {
  const id = ipc.transformCallback((e) => { events.push(e); if (e.event === 'unproto-frame') resolve(); });
  ipc.invoke('event|listen', { event: 'unproto-frame', target: { kind: 'Any' }, handler: id });
  ipc.invoke('event|listen', { event: 'tnc-connected', target: { kind: 'Any' }, handler: id });
  ipc.invoke('event|listen', { event: 'window-moved', target: { kind: 'Any' }, handler: id });
  ipc.invoke('event|listen', { event: 'window-resized', target: { kind: 'Any' }, handler: id });
});
out.connect = await ipc.invoke('kiss_connect', { id: 'c1', label: 'Test', host: '127.0.0.1', port: )JS" +
           std::to_string(tnc_port) + R"JS(, callsign: 'QQ0AAA', ssid: 0 });
await Promise.race([heard, new Promise((r) => setTimeout(r, 20000))]);
out.events = events.map((e) => ({ event: e.event, payload: e.payload }));
out.droppedHeard = dropped.length;
await new Promise((r) => requestAnimationFrame(() => setTimeout(r, 100)));
out.monitorText = document.getElementById('unproto-data')?.textContent ?? null;
return JSON.stringify(out);
)JS";
}

TEST(DesktopWindowTest, PageTalksToTheStationAndTheStationToThePage) {
    X11Probe x;
    ASSERT_TRUE(x.open()) << "no display";
    TempDir home;
    FakeKissTnc tnc;
    DesktopApp app(home.path(), page_script(tnc.port()));

    const auto w = x.wait_window(window_title);
    ASSERT_TRUE(w) << "no window titled \"" << window_title << "\"; " << app.run().err();
    EXPECT_EQ(x.title_of(*w), window_title);

    // The page connects; the operator moves the window; then the TNC hears
    // a frame for the station.
    ASSERT_TRUE(tnc.wait_for_clients(1, 60s));
    const auto first_frame = x.settled_frame(*w);
    EXPECT_EQ(x.icon_size(*w), std::make_pair(32L, 32L));
    x.request_move_resize(*w, 200, 150, 900, 650);
    ASSERT_TRUE(wait_until([&] { return x.frame_of(*w).x == 200 && x.frame_of(*w).y == 150; }, 10s));
    const auto moved_frame = x.settled_frame(*w);
    const std::string info = "hello desktop <b>&\"'";
    tnc.send_data_frame(build_ui_frame("QQ0AAA", 0, "QQ0BBB", 1, text_bytes(info), {}));

    const auto report = app.wait_report();
    ASSERT_TRUE(report) << app.run().err();
    const auto page = Json::parse(*report, nullptr, false);
    ASSERT_TRUE(page.is_object()) << *report;

    EXPECT_EQ(page["href"], "vyr://main/index.html");
    EXPECT_EQ(page["metadata"], Json::parse(R"({"currentWindow":{"label":"main"},"currentWebview":{"label":"main"}})"));
    EXPECT_EQ(page["settingsCallsignType"], "string");
    EXPECT_TRUE(std::filesystem::exists(home.path() / "VyrDesktop" / "settings.json")) << "load_settings ran";
    EXPECT_EQ(page["unknown"], "Command web_info not found");
    EXPECT_EQ(page["unknownCase"], "Command Load_settings not found");
    EXPECT_EQ(page["badArgument"], "invalid args `tab` for command `ax25_send_iframe`: invalid type: string \"1\", "
                                   "expected an integer from 0 to 18446744073709551615");
    EXPECT_EQ(page["snakeCase"],
              "invalid args `connId` for command `ax25_connect`: command ax25_connect missing required key connId");
    EXPECT_EQ(page["bytes"], "invalid args `id` for command `kiss_connect`: command kiss_connect expected a value for "
                             "key id but the IPC call used a bytes payload");
    EXPECT_EQ(page["history"], Json::array({"v"}));

    // The page's files come from the embedded table, byte for byte.
    EXPECT_EQ(page["indexStatus"], 200);
    const auto table = vyr::embedded_client_file("/index.html");
    ASSERT_TRUE(table);
    std::vector<int> bytes;
    for (unsigned char b : *table) bytes.push_back(b);
    EXPECT_EQ(page["indexBytes"], Json(bytes));
    EXPECT_EQ(page["missingStatus"], 404);

    EXPECT_EQ(page["maximized"], false);
    // Read before the move: the default size, centred.
    EXPECT_EQ(page["outerSize"]["width"], first_frame.width);
    EXPECT_EQ(page["outerSize"]["height"], first_frame.height);
    EXPECT_EQ(page["outerPosition"], (Json{{"x", first_frame.x}, {"y", first_frame.y}}));

    EXPECT_EQ(page["connect"], nullptr);
    // The two events come from different tasks (the command and the link's
    // receive loop), so only their arrival is checked, not their order.
    Json connected, heard, moved, resized;
    for (const auto& e : page["events"]) {
        if (e["event"] == "window-resized") resized = e["payload"];
        if (e["event"] == "tnc-connected") connected = e["payload"];
        if (e["event"] == "unproto-frame") heard = e["payload"];
        if (e["event"] == "window-moved") moved = e["payload"];
    }
    EXPECT_EQ(moved, (Json{{"x", 200}, {"y", 150}})) << "the window's own events reach the page too";
    // Payload keys reach the page in ascending order, as in web mode.
    EXPECT_EQ(resized, (Json{{"height", moved_frame.height}, {"width", moved_frame.width}}));
    EXPECT_EQ(page["droppedHeard"], 0);
    EXPECT_EQ(page["listenAnswer"], true);
    EXPECT_EQ(page["unlistenAnswer"], nullptr);
    EXPECT_EQ(page["eventsHelper"], "function");
    EXPECT_EQ(page["popup"], "refused") << "the page opens no other window";
    EXPECT_EQ(connected, (Json{{"id", "c1"}})) << page["events"].dump();
    EXPECT_EQ(heard["info"], info) << "packet text reaches the page as data";
    EXPECT_EQ(heard["source"], "QQ0BBB-1");
    EXPECT_EQ(heard["sent"], false);
    EXPECT_NE(page["monitorText"].dump().find("hello desktop"), std::string::npos)
        << "the page's own monitor shows the frame: " << page["monitorText"].dump();

    // A picture of the window, kept in the build folder.
    const auto png = screenshot_folder() / "desktop-window.png";
    std::set<std::uint32_t> colours;
    ASSERT_TRUE(x.screenshot(*w, png.string(), &colours));
    EXPECT_TRUE(std::filesystem::file_size(png) > 0);
    EXPECT_GT(colours.size(), 2u) << "the window shows more than a blank area: " << png;

    close_and_wait(x, *w, app);
    EXPECT_EQ(read_file(home.path() / "VyrDesktop" / "logs" / log_file_path("raw").filename()).rfind(
                  "=== Vyr Packet Desktop v" VYR_VERSION " started ===\n", 0),
              0u);
}

// What a script of the page's own origin, running in a subframe or asking
// for outside addresses, gets from the window. `port` is a listener on this
// machine that counts who connects.
std::string hostile_page_script(std::uint16_t port) {
    const std::string outside = "http://127.0.0.1:" + std::to_string(port);
    return R"JS(
const ipc = window.__VYR_IPC__;
const out = {};
const log = (text) => JSON.stringify({ cmd: 'append_log', args: { kind: 'admin', text } });
const settle = (promise) => Promise.race([promise, new Promise((r) => setTimeout(() => r('no answer'), 5000))]);
out.own = await ipc.invoke('append_log', { kind: 'admin', text: 'from the page' }).then(() => 'taken', (e) => String(e));

// A frame of the page's own origin, with no address to load.
const frame = document.createElement('iframe');
document.body.appendChild(frame);
const sub = frame.contentWindow;
out.subHost = typeof sub.__VYR_IPC__;
const channel = sub.webkit && sub.webkit.messageHandlers && sub.webkit.messageHandlers.vyr;
out.subChannel = typeof channel;
const viaSub = (text) => channel.postMessage(text).then((reply) => JSON.parse(reply), (e) => ({ thrown: String(e) }));
if (channel) {
  out.unsigned = await viaSub(log('from a subframe'));
  out.guessedKey = await viaSub('0'.repeat(32) + '\n' + log('from a guessed key'));
}
// The top frame's handler object with no key, as a page script could use it.
out.topUnsigned = await window.webkit.messageHandlers.vyr.postMessage(log('unsigned from the top')).then((r) => JSON.parse(r));

out.fetch = await settle(fetch(')JS" + outside + R"JS(/data').then(() => 'fetched', () => 'blocked'));
out.image = await settle(new Promise((r) => {
  const image = new Image();
  image.onload = () => r('loaded');
  image.onerror = () => r('blocked');
  image.src = ')JS" + outside + R"JS(/picture.png';
}));
out.policy = (await fetch('vyr://main/index.html')).headers.get('content-security-policy');
return JSON.stringify(out);
)JS";
}

TEST(DesktopWindowTest, OnlyTheTopFrameReachesTheStationAndNoOutsideAddressIsLoaded) {
    X11Probe x;
    ASSERT_TRUE(x.open()) << "no display";
    TempDir home;
    FakeKissTnc outside;
    DesktopApp app(home.path(), hostile_page_script(outside.port()));
    const auto w = x.wait_window(window_title);
    ASSERT_TRUE(w) << app.run().err();
    const auto report = app.wait_report();
    ASSERT_TRUE(report) << app.run().err();
    const auto page = Json::parse(*report, nullptr, false);
    ASSERT_TRUE(page.is_object()) << *report;

    EXPECT_EQ(page["own"], "taken");
    EXPECT_EQ(page["subHost"], "undefined") << "the host object is the top frame's only";
    const Json refusal = {{"ok", false}, {"error", "Commands are taken only from the station's own page"}};
    if (page["subChannel"] == "object") {
        EXPECT_EQ(page["unsigned"], refusal);
        EXPECT_EQ(page["guessedKey"], refusal);
    }
    EXPECT_EQ(page["topUnsigned"], refusal);
    const auto admin_path = home.path() / "VyrDesktop" / "logs" / log_file_path("admin").filename();
    // The program's log writer appends a moment after the page's call is answered.
    EXPECT_TRUE(wait_until([&] { return read_file(admin_path).find("from the page") != std::string::npos; }));
    const auto admin_log = read_file(admin_path);
    for (const char* refused : {"from a subframe", "from a guessed key", "unsigned from the top"})
        EXPECT_EQ(admin_log.find(refused), std::string::npos) << refused;

    EXPECT_EQ(page["fetch"], "blocked");
    EXPECT_EQ(page["image"], "blocked");
    EXPECT_EQ(outside.client_count(), 0u) << "nothing connected to the outside address";
    EXPECT_NE(page["policy"].dump().find("default-src 'self' vyr:"), std::string::npos) << page["policy"].dump();
    close_and_wait(x, *w, app);
}

TEST(ShippedWindowModuleTest, OnlyTheTestCopyCanRunAScriptFromTheEnvironment) {
    // The hook reads its script's name from the environment; the shipped
    // module does not even hold the variable's name.
    const auto holds = [](const char* module) {
        return read_file(module).find("VYR_DESKTOP_TEST_SCRIPT") != std::string::npos;
    };
    EXPECT_FALSE(holds(VYR_SHIPPED_WINDOW_MODULE));
    EXPECT_TRUE(holds(VYR_PROBED_WINDOW_MODULE)) << "the check reads the modules' text";
}

TEST(DesktopWindowTest, ASecondStartBringsTheFirstWindowBackAndEnds) {
    X11Probe x;
    ASSERT_TRUE(x.open());
    TempDir home;
    DesktopApp first(home.path());
    const auto w = x.wait_window(window_title);
    ASSERT_TRUE(w) << first.run().err();
    x.settled_frame(*w);
    x.request_minimize(*w);
    ASSERT_TRUE(wait_until([&] { return x.iconic(*w); }, 10s));

    TempDir other_home;
    DesktopApp second(other_home.path());
    EXPECT_EQ(second.run().wait_exit(30s), 0) << second.run().err();
    EXPECT_FALSE(std::filesystem::exists(other_home.path() / "VyrDesktop")) << "the second start touches no data file";

    EXPECT_TRUE(wait_until([&] { return !x.iconic(*w); }, 10s)) << "the first window is shown again";
    EXPECT_EQ(x.find_window(window_title), w) << "still one window, the first";
    close_and_wait(x, *w, first);
}

TEST(DesktopWindowTest, GeometryKeptAtCloseIsRestoredAtTheNextStart) {
    X11Probe x;
    ASSERT_TRUE(x.open());
    TempDir home;
    write_settings(home.path(), Json::object());

    FrameGeometry closed;
    {
        DesktopApp app(home.path());
        const auto w = x.wait_window(window_title);
        ASSERT_TRUE(w) << app.run().err();
        x.settled_frame(*w);
        x.request_move_resize(*w, 130, 90, 1000, 700);
        ASSERT_TRUE(wait_until([&] { return x.frame_of(*w).x == 130 && x.frame_of(*w).y == 90; }, 10s))
            << x.frame_of(*w).x << ',' << x.frame_of(*w).y;
        closed = x.settled_frame(*w);
        close_and_wait(x, *w, app);
    }
    const auto stored = settings_file(home.path());
    EXPECT_EQ(stored["windowWidth"], closed.width);
    EXPECT_EQ(stored["windowHeight"], closed.height);
    EXPECT_EQ(stored["windowX"], closed.x);
    EXPECT_EQ(stored["windowY"], closed.y);
    EXPECT_EQ(stored["windowMaximized"], false);
    EXPECT_GT(closed.width, 1000u) << "the outer size holds the frame";

    for (int start = 0; start < 2; ++start) {
        DesktopApp app(home.path());
        const auto w = x.wait_window(window_title);
        ASSERT_TRUE(w) << app.run().err();
        EXPECT_EQ(x.settled_frame(*w), closed) << "start " << start;
        close_and_wait(x, *w, app);
        EXPECT_EQ(settings_file(home.path())["windowWidth"], closed.width) << "the size does not grow from start to start";
    }
}

// A page that has started and listens to the window's events: the page
// reports the window's state to the station a second after each change it
// hears of, and a change made before it listened is never reported.
const std::string page_listening_script = R"JS(
const ipc = window.__VYR_IPC__;
while (performance.getEntriesByName('vyr-page-started').length === 0) await new Promise((r) => setTimeout(r, 20));
// Listens are taken in order: once this one is answered, the page's own are in place.
await ipc.invoke('event|listen', { event: 'window-resized', target: { kind: 'Any' }, handler: ipc.transformCallback(() => {}) });
return 'listening';
)JS";

// Each step waits for the state the next one needs: the window manager acts
// on a maximize request only for a window it has taken over, and the page's
// report of the maximized window, which replaces the whole record as the
// close's store does, is in before the close (the later writer wins).
TEST(DesktopWindowTest, AMaximizedWindowComesBackMaximized) {
    X11Probe x;
    ASSERT_TRUE(x.open());
    TempDir home;
    write_settings(home.path(), Json::object());
    {
        DesktopApp app(home.path(), page_listening_script);
        const auto w = x.wait_window(window_title);
        ASSERT_TRUE(w) << app.run().err();
        ASSERT_EQ(app.wait_report(), "listening") << app.run().err();
        ASSERT_TRUE(wait_until([&] { return x.managed(*w); }, 30s)) << "the window manager took the window over";
        x.request_maximize(*w);
        ASSERT_TRUE(wait_until([&] { return x.maximized(*w); }, 30s));
        ASSERT_TRUE(wait_until([&] { return settings_file(home.path())["windowMaximized"] == true; }, 30s))
            << "the page reported the maximized window";
        close_and_wait(x, *w, app);
    }
    EXPECT_EQ(settings_file(home.path())["windowMaximized"], true);

    DesktopApp app(home.path());
    const auto w = x.wait_window(window_title);
    ASSERT_TRUE(w) << app.run().err();
    EXPECT_TRUE(wait_until([&] { return x.maximized(*w); }, 30s));
    close_and_wait(x, *w, app);
}

// Closing the window stops the station as web mode's stop signals do: what
// the station acknowledged before the close is on disk once the program
// has ended, with nothing left to wait for.
TEST(DesktopWindowTest, AnEntryLoggedBeforeTheCloseIsOnDiskWhenTheProgramEnds) {
    X11Probe x;
    ASSERT_TRUE(x.open());
    TempDir home;
    DesktopApp app(home.path(), std::string(R"JS(
await window.__VYR_IPC__.invoke('append_log', { kind: 'admin', text: 'logged just before the close' });
return 'logged';
)JS"));
    const auto w = x.wait_window(window_title);
    ASSERT_TRUE(w) << app.run().err();
    ASSERT_EQ(app.wait_report(), "logged") << app.run().err();
    close_and_wait(x, *w, app);
    const auto admin = read_file(home.path() / "VyrDesktop" / "logs" / log_file_path("admin").filename());
    EXPECT_NE(admin.find("logged just before the close\n"), std::string::npos) << admin;
}

// A session's end (SIGTERM) or Ctrl-C in the starting terminal (SIGINT)
// closes the window as its close button does: the geometry is kept, the
// station stops cleanly with what it acknowledged on disk, and the status
// is 0, not death by the signal.
TEST(DesktopWindowTest, AStopSignalClosesTheWindowAndStopsTheStationCleanly) {
    for (const int signal : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(signal == SIGTERM ? "SIGTERM" : "SIGINT");
        X11Probe x;
        ASSERT_TRUE(x.open());
        TempDir home;
        write_settings(home.path(), Json::object());
        DesktopApp app(home.path(), std::string(R"JS(
await window.__VYR_IPC__.invoke('append_log', { kind: 'admin', text: 'logged just before the signal' });
return 'logged';
)JS"));
        const auto w = x.wait_window(window_title);
        ASSERT_TRUE(w) << app.run().err();
        ASSERT_EQ(app.wait_report(), "logged") << app.run().err();
        const auto frame = x.settled_frame(*w);
        ASSERT_EQ(::kill(app.run().pid(), signal), 0);
        EXPECT_EQ(app.run().wait_exit(30s), 0) << app.run().err();
        const auto admin = read_file(home.path() / "VyrDesktop" / "logs" / log_file_path("admin").filename());
        EXPECT_NE(admin.find("logged just before the signal\n"), std::string::npos) << admin;
        EXPECT_EQ(settings_file(home.path())["windowWidth"], frame.width);
    }
}

TEST(DesktopWindowTest, AFirstRunOpensCentredAtTheDefaultSize) {
    X11Probe x;
    ASSERT_TRUE(x.open());
    TempDir home;
    DesktopApp app(home.path());
    const auto w = x.wait_window(window_title);
    ASSERT_TRUE(w) << app.run().err();
    const auto frame = x.settled_frame(*w);
    const auto content = x.content_size(*w);
    EXPECT_EQ(content.first, 920u);
    EXPECT_EQ(content.second, 680u);
    // Centred on the 1600 x 1000 screen (the content is centred; the title
    // bar shifts the frame's middle up by a few pixels).
    EXPECT_NEAR(frame.x + static_cast<int>(frame.width) / 2, 800, 2);
    EXPECT_NEAR(frame.y + static_cast<int>(frame.height) / 2, 500, 30);
    close_and_wait(x, *w, app);
}

}  // namespace
}  // namespace vyr::test
