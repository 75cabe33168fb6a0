#include "web/dispatch.h"

#include <string>
#include <unordered_map>

#include "commands/agw_commands.h"
#include "commands/board_console.h"
#include "commands/history_commands.h"
#include "commands/log_commands.h"
#include "commands/off_network.h"
#include "commands/session_commands.h"
#include "commands/settings_commands.h"
#include "commands/tnc_commands.h"
#include "embedded/version.h"
#include "files/data_dir.h"
#include "text/utf8.h"
#include "web/command_table.h"

namespace vyr {
namespace {

using namespace web_args;


CommandResult web_open_log_dir() {
    const auto folder = fixed_log_dir();
    return CommandResult::error("Logs live on the server: " + (folder ? utf8_lossy(folder->string()) : std::string()));
}

// One line per command: name, body, argument readers in reading order.
const std::unordered_map<std::string_view, WebCommand>& command_table() {
    static const std::unordered_map<std::string_view, WebCommand> table = {
        {"kiss_connect", command([](const WebContext& c, const std::string& id, const std::string& label,
                                    const std::string& host, std::uint16_t port, const std::string& callsign,
                                    std::uint8_t ssid) { return kiss_connect(c.state, c.sink, id, label, host, port, callsign, ssid); },
                                 Text{"id"}, Text{"label"}, Text{"host"}, Port{"port"}, Text{"callsign"}, Byte{"ssid"})},
        {"kiss_disconnect", command([](const WebContext& c, const std::string& id) { return kiss_disconnect(*c.state, id); },
                                    Text{"id"})},
        {"agw_disconnect_server", command([](const WebContext& c, const std::string& id) {
             return agw_disconnect_server(*c.state, id);
         }, Text{"id"})},
        {"ax25_connect", command([](const WebContext& c, const std::string& conn_id, std::uint64_t tab,
                                    const std::string& remote, std::uint8_t remote_ssid, const std::string& via) {
             return ax25_connect(*c.state, c.sink, conn_id, tab, remote, remote_ssid, via);
         }, Text{"conn_id"}, Count{"tab"}, Text{"remote"}, Byte{"remote_ssid"}, Text{"via"})},
        {"ax25_disconnect", command([](const WebContext& c, const std::string& conn_id, std::uint64_t tab) {
             return ax25_disconnect(*c.state, c.sink, conn_id, tab);
         }, Text{"conn_id"}, Count{"tab"})},
        {"ax25_send_iframe", command([](const WebContext& c, const std::string& conn_id, std::uint64_t tab,
                                        const std::string& text) { return ax25_send_iframe(*c.state, c.sink, conn_id, tab, text); },
                                     Text{"conn_id"}, Count{"tab"}, Text{"text"})},
        {"ax25_send_ui", command([](const WebContext& c, const std::string& conn_id, const std::string& dest,
                                    std::uint8_t dest_ssid, const std::string& text, const std::string& via) {
             return ax25_send_ui(*c.state, c.sink, conn_id, dest, dest_ssid, text, via);
         }, Text{"conn_id"}, Text{"dest"}, Byte{"dest_ssid"}, Text{"text"}, Text{"via"})},
        {"agw_connect", command([](const WebContext& c, const std::string& id, const std::string& label,
                                   const std::string& host, std::uint16_t port, const std::string& callsign,
                                   std::uint8_t ssid) { return agw_connect(c.state, c.sink, id, label, host, port, callsign, ssid); },
                                Text{"id"}, Text{"label"}, Text{"host"}, Port{"port"}, Text{"callsign"}, Byte{"ssid"})},
        {"connect_to_server", command([](const WebContext& c, const std::string& id, const std::string& label,
                                         const std::string& host, std::uint16_t port, const std::string& callsign,
                                         std::uint8_t ssid, TncProtocol protocol) {
             return connect_to_server(c.state, c.sink, id, label, host, port, callsign, ssid, protocol);
         }, Text{"id"}, Text{"label"}, Text{"host"}, Port{"port"}, Text{"callsign"}, Byte{"ssid"}, web_args::Protocol{"protocol"})},
        {"agw_ax25_connect", command([](const WebContext& c, const std::string& conn_id, std::uint64_t tab,
                                        const std::string& remote, std::uint8_t remote_ssid, const std::string& via) {
             return agw_ax25_connect(*c.state, c.sink, conn_id, tab, remote, remote_ssid, via);
         }, Text{"conn_id"}, Count{"tab"}, Text{"remote"}, Byte{"remote_ssid"}, Text{"via"})},
        {"connect_session", command([](const WebContext& c, const std::string& conn_id, std::uint64_t tab,
                                       const std::string& remote, std::uint8_t remote_ssid, const std::string& via) {
             return connect_session(*c.state, c.sink, conn_id, tab, remote, remote_ssid, via);
         }, Text{"conn_id"}, Count{"tab"}, Text{"remote"}, Byte{"remote_ssid"}, Text{"via"})},
        {"agw_disconnect", command([](const WebContext& c, const std::string& conn_id, std::uint64_t tab) {
             return agw_disconnect(*c.state, c.sink, conn_id, tab);
         }, Text{"conn_id"}, Count{"tab"})},
        {"agw_send_data", command([](const WebContext& c, const std::string& conn_id, std::uint64_t tab,
                                     const std::string& text) { return agw_send_data(*c.state, c.sink, conn_id, tab, text); },
                                  Text{"conn_id"}, Count{"tab"}, Text{"text"})},
        {"send_connected_data", command([](const WebContext& c, const std::string& conn_id, std::uint64_t tab,
                                           const std::string& text) {
             return send_connected_data(*c.state, c.sink, conn_id, tab, text);
         }, Text{"conn_id"}, Count{"tab"}, Text{"text"})},
        {"agw_send_ui", command([](const WebContext& c, const std::string& conn_id, const std::string& dest,
                                   std::uint8_t dest_ssid, const std::string& text, const std::string& via) {
             return agw_send_ui(*c.state, c.sink, conn_id, dest, dest_ssid, text, via);
         }, Text{"conn_id"}, Text{"dest"}, Byte{"dest_ssid"}, Text{"text"}, Text{"via"})},
        {"send_ui_frame", command([](const WebContext& c, const std::string& conn_id, const std::string& dest,
                                     std::uint8_t dest_ssid, const std::string& text, const std::string& via) {
             return send_ui_frame(*c.state, c.sink, conn_id, dest, dest_ssid, text, via);
         }, Text{"conn_id"}, Text{"dest"}, Byte{"dest_ssid"}, Text{"text"}, Text{"via"})},
        {"pbbs_users", command([](const WebContext& c) { return pbbs_users(*c.state); })},
        {"pbbs_admin_open", command(off_network([](const WebContext& c) { return pbbs_admin_open(*c.state); }))},
        {"pbbs_admin_send", command(off_network([](const WebContext& c, const std::string& line) {
             return pbbs_admin_send(*c.state, line);
         }), Text{"line"})},
        {"pbbs_admin_reset", command(off_network([](const WebContext& c) { return pbbs_admin_reset(*c.state); }))},
        {"append_log", command([](const WebContext&, const std::string& kind, const std::string& text) {
             return append_log(kind, text);
         }, Text{"kind"}, Text{"text"})},
        {"open_log_dir", command([](const WebContext&) { return web_open_log_dir(); })},
        {"save_history", command(off_network([](const WebContext&, const std::string& key, const std::string& value,
                                                std::uint64_t max) { return save_history(key, value, max); }),
                                 Text{"key"}, Text{"value"}, Count{"max"})},
        {"load_history", command(off_network([](const WebContext&, const std::string& key) { return load_history(key); }),
                                 Text{"key"})},
        {"clear_history", command(off_network([](const WebContext&, const std::string& key) { return clear_history(key); }),
                                  Text{"key"})},
        {"remove_history", command(off_network([](const WebContext&, const std::string& key, const std::string& value) {
             return remove_history(key, value);
         }), Text{"key"}, Text{"value"})},
        {"load_settings", command(off_network([](const WebContext&) { return load_settings(); }))},
        {"save_settings", command(off_network([](const WebContext&, AppSettings& settings) {
             return save_settings(std::move(settings));
         }), Settings{"settings"})},
        {"reset_settings", command(off_network([](const WebContext&) { return reset_settings(); }))},
        // The browser has no window geometry to keep.
        {"save_window_state", command([](const WebContext&) { return CommandResult::ok(); })},
        {"web_info", command([](const WebContext&) { return CommandResult::ok(web_info_value()); })},
    };
    return table;
}

}  // namespace

Json web_info_value() {
    return Json{{"version", VYR_VERSION}, {"mode", "web"}, {"dataDir", utf8_lossy(data_dir().string())}};
}

boost::asio::awaitable<CommandResult> web_dispatch(const WebContext& ctx, std::string_view name, const ParsedJson& args) {
    const auto& table = command_table();
    const auto it = table.find(name);
    if (it == table.end()) co_return CommandResult::error("Unknown command: " + std::string(name));
    co_return co_await it->second(ctx, args);
}

}  // namespace vyr
