/*
 * Builds the list of station commands that both front ends share, and the name index through which
 * a front end finds them. Each entry pairs a small lambda with argument readers, and command()
 * turns the pair into callables that read the arguments in order and then run the lambda. The list
 * is built once; each CommandIndex copies it, adds the front end's own entries and maps names to
 * its copies. A name listed twice throws while the index is built, before a call can go through
 * it.
 */
#include "commands/command_table.h"

#include "commands/agw_commands.h"
#include "commands/board_console.h"
#include "commands/history_commands.h"
#include "commands/log_commands.h"
#include "commands/session_commands.h"
#include "commands/settings_commands.h"
#include "commands/tnc_commands.h"

namespace vyr {
namespace {

using namespace arg_readers;
using Context = const CommandContext&;
using Str = const std::string&;

// Readers must stand in the order of the lambda's parameters after the context, because values are
// passed by position. The compiler accepts two swapped Text readers, and integers convert
// silently: a Port of 8001 landing in a std::uint8_t parameter would arrive as 65.
std::vector<CommandEntry> build_station_commands() {
    std::vector<CommandEntry> table;
    const auto add = [&table](CommandEntry entry) { table.push_back(std::move(entry)); };

    add(command("append_log", runs::window, [](Context, Str kind, Str text) { return append_log(kind, text); },
                Text{"kind"}, Text{"text"}));
    // A body placed on the window or on disk has to return a plain CommandResult; command() throws
    // for one that returns an awaitable.
    add(command("save_history", runs::window_on_disk,
                [](Context, Str key, Str value, std::uint64_t max) { return save_history(key, value, max); },
                Text{"key"}, Text{"value"}, Count{"max"}));
    add(command("load_history", runs::window_on_disk, [](Context, Str key) { return load_history(key); }, Text{"key"}));
    add(command("clear_history", runs::window_on_disk, [](Context, Str key) { return clear_history(key); },
                Text{"key"}));
    add(command("remove_history", runs::window_on_disk,
                [](Context, Str key, Str value) { return remove_history(key, value); }, Text{"key"}, Text{"value"}));

    add(command("load_settings", runs::task_on_disk, [](Context) { return load_settings(); }));
    // The reference binds to the value read for this call alone, so the body may move the settings
    // out.
    add(command("save_settings", runs::task_on_disk,
                [](Context, AppSettings& settings) { return save_settings(std::move(settings)); },
                Settings{"settings"}));
    add(command("reset_settings", runs::task_on_disk, [](Context) { return reset_settings(); }));

    // This entry and the next two pass the state handle itself; the later ones pass the object it
    // refers to. The sink is requested inside the body, so a port of 70000 is refused before one
    // is asked for.
    add(command("kiss_connect", runs::task,
                [](Context c, Str id, Str label, Str host, std::uint16_t port, Str callsign, std::uint8_t ssid) {
                    return kiss_connect(c.state, c.sink(), id, label, host, port, callsign, ssid);
                },
                Text{"id"}, Text{"label"}, Text{"host"}, Port{"port"}, Text{"callsign"}, Byte{"ssid"}));
    add(command("agw_connect", runs::task,
                [](Context c, Str id, Str label, Str host, std::uint16_t port, Str callsign, std::uint8_t ssid) {
                    return agw_connect(c.state, c.sink(), id, label, host, port, callsign, ssid);
                },
                Text{"id"}, Text{"label"}, Text{"host"}, Port{"port"}, Text{"callsign"}, Byte{"ssid"}));
    add(command("connect_to_server", runs::task,
                [](Context c, Str id, Str label, Str host, std::uint16_t port, Str callsign, std::uint8_t ssid,
                   TncProtocol protocol) {
                    return connect_to_server(c.state, c.sink(), id, label, host, port, callsign, ssid, protocol);
                },
                Text{"id"}, Text{"label"}, Text{"host"}, Port{"port"}, Text{"callsign"}, Byte{"ssid"},
                arg_readers::Protocol{"protocol"}));
    add(command("kiss_disconnect", runs::task, [](Context c, Str id) { return kiss_disconnect(*c.state, id); },
                Text{"id"}));
    add(command("agw_disconnect_server", runs::task,
                [](Context c, Str id) { return agw_disconnect_server(*c.state, id); }, Text{"id"}));

    // `tab` is a Count, so -1 or 1.5 is refused before the body runs. `via` must be present, but
    // may be an empty string.
    add(command("ax25_connect", runs::task,
                [](Context c, Str conn_id, std::uint64_t tab, Str remote, std::uint8_t remote_ssid, Str via) {
                    return ax25_connect(*c.state, c.sink(), conn_id, tab, remote, remote_ssid, via);
                },
                Text{"connId"}, Count{"tab"}, Text{"remote"}, Byte{"remoteSsid"}, Text{"via"}));
    add(command("agw_ax25_connect", runs::task,
                [](Context c, Str conn_id, std::uint64_t tab, Str remote, std::uint8_t remote_ssid, Str via) {
                    return agw_ax25_connect(*c.state, c.sink(), conn_id, tab, remote, remote_ssid, via);
                },
                Text{"connId"}, Count{"tab"}, Text{"remote"}, Byte{"remoteSsid"}, Text{"via"}));
    add(command("connect_session", runs::task,
                [](Context c, Str conn_id, std::uint64_t tab, Str remote, std::uint8_t remote_ssid, Str via) {
                    return connect_session(*c.state, c.sink(), conn_id, tab, remote, remote_ssid, via);
                },
                Text{"connId"}, Count{"tab"}, Text{"remote"}, Byte{"remoteSsid"}, Text{"via"}));
    add(command("ax25_disconnect", runs::task,
                [](Context c, Str conn_id, std::uint64_t tab) {
                    return ax25_disconnect(*c.state, c.sink(), conn_id, tab);
                },
                Text{"connId"}, Count{"tab"}));
    add(command("agw_disconnect", runs::task,
                [](Context c, Str conn_id, std::uint64_t tab) {
                    return agw_disconnect(*c.state, c.sink(), conn_id, tab);
                },
                Text{"connId"}, Count{"tab"}));

    add(command("ax25_send_iframe", runs::task,
                [](Context c, Str conn_id, std::uint64_t tab, Str text) {
                    return ax25_send_iframe(*c.state, c.sink(), conn_id, tab, text);
                },
                Text{"connId"}, Count{"tab"}, Text{"text"}));
    add(command("agw_send_data", runs::task,
                [](Context c, Str conn_id, std::uint64_t tab, Str text) {
                    return agw_send_data(*c.state, c.sink(), conn_id, tab, text);
                },
                Text{"connId"}, Count{"tab"}, Text{"text"}));
    add(command("send_connected_data", runs::task,
                [](Context c, Str conn_id, std::uint64_t tab, Str text) {
                    return send_connected_data(*c.state, c.sink(), conn_id, tab, text);
                },
                Text{"connId"}, Count{"tab"}, Text{"text"}));

    // No `tab` here, unlike the sends above: the call itself names its destination. Byte admits a
    // destSsid from 0 to 255.
    add(command("ax25_send_ui", runs::task,
                [](Context c, Str conn_id, Str dest, std::uint8_t dest_ssid, Str text, Str via) {
                    return ax25_send_ui(*c.state, c.sink(), conn_id, dest, dest_ssid, text, via);
                },
                Text{"connId"}, Text{"dest"}, Byte{"destSsid"}, Text{"text"}, Text{"via"}));
    add(command("agw_send_ui", runs::task,
                [](Context c, Str conn_id, Str dest, std::uint8_t dest_ssid, Str text, Str via) {
                    return agw_send_ui(*c.state, c.sink(), conn_id, dest, dest_ssid, text, via);
                },
                Text{"connId"}, Text{"dest"}, Byte{"destSsid"}, Text{"text"}, Text{"via"}));
    add(command("send_ui_frame", runs::task,
                [](Context c, Str conn_id, Str dest, std::uint8_t dest_ssid, Str text, Str via) {
                    return send_ui_frame(*c.state, c.sink(), conn_id, dest, dest_ssid, text, via);
                },
                Text{"connId"}, Text{"dest"}, Byte{"destSsid"}, Text{"text"}, Text{"via"}));

    // Reads only an atomic seat counter, so it can answer in the calling task without the blocking
    // pool.
    add(command("pbbs_users", runs::task, [](Context c) { return pbbs_users(*c.state); }));
    // The console commands read files and wait for the console lock, so tasks hand them to the
    // blocking pool. Open does the same work as reset.
    add(command("pbbs_admin_open", runs::task_on_disk, [](Context c) { return pbbs_admin_open(*c.state); }));
    add(command("pbbs_admin_send", runs::task_on_disk, [](Context c, Str line) { return pbbs_admin_send(*c.state, line); },
                Text{"line"}));
    add(command("pbbs_admin_reset", runs::task_on_disk, [](Context c) { return pbbs_admin_reset(*c.state); }));
    return table;
}

}  // namespace

const std::vector<CommandEntry>& station_commands() {
    // Built on the first call, with concurrent first callers waiting for it. If command() throws,
    // the table stays unbuilt and the exception reaches the caller.
    static const std::vector<CommandEntry> table = build_station_commands();
    return table;
}

CommandIndex::CommandIndex(std::vector<CommandEntry> own) {
    entries_ = station_commands();
    for (auto& entry : own) entries_.push_back(std::move(entry));
    by_name_.reserve(entries_.size());
    // Addresses are taken only once entries_ has its final size, because a push_back could move
    // the entries and leave the map's pointers dangling. Nothing may be added later for the same
    // reason. The keys are views, so the text of each name must outlive the index.
    for (const auto& entry : entries_) {
        // command() already refuses a window body that awaits; this also covers entries put
        // together without it.
        if (entry.place.window && !entry.run_here)
            throw std::logic_error(std::string(entry.name) + ": a window command answers without waiting");
        // emplace keeps the first entry and reports false, so a front end's own "load_settings"
        // throws instead of replacing the station's.
        if (!by_name_.emplace(entry.name, &entry).second)
            throw std::logic_error(std::string(entry.name) + ": listed twice");
    }
}

// The pointer leads into entries_ and is good for as long as the index lives.
const CommandEntry* CommandIndex::find(std::string_view name) const {
    const auto it = by_name_.find(name);
    return it == by_name_.end() ? nullptr : it->second;
}

}  // namespace vyr
