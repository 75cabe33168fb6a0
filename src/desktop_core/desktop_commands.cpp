#include "desktop_core/desktop_commands.h"

#include <exception>
#include <tuple>
#include <unordered_map>
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "commands/agw_commands.h"
#include "commands/arg_readers.h"
#include "commands/board_console.h"
#include "commands/history_commands.h"
#include "commands/log_commands.h"
#include "commands/off_network.h"
#include "commands/session_commands.h"
#include "commands/settings_commands.h"
#include "commands/tnc_commands.h"

namespace vyr {
namespace {

namespace asio = boost::asio;
using namespace arg_readers;

template <class T>
struct is_awaitable : std::false_type {};
template <class T>
struct is_awaitable<asio::awaitable<T>> : std::true_type {};

using Services = DesktopServices;

// Reads the arguments in order and answers the first failure in the shell's
// wording; a byte body fails at the first key. Commands without keys never
// look at the payload.
template <class... Readers>
std::optional<std::string> read_desktop_arguments(std::string_view command, const std::optional<Json>& payload,
                                                  std::tuple<typename Readers::type...>& values,
                                                  const std::tuple<Readers...>& readers) {
    if constexpr (sizeof...(Readers) == 0) {
        return std::nullopt;
    } else {
        if (!payload) {
            const ArgError error{ArgError::Kind::Bad, std::string(std::get<0>(readers).key),
                                 desktop_bytes_payload_reason(command, std::get<0>(readers).key)};
            return desktop_arg_error_text(command, error);
        }
        if (const auto failed = read_arguments(*payload, values, readers)) return desktop_arg_error_text(command, *failed);
        return std::nullopt;
    }
}

struct Entry {
    // Set for the six commands that answer on the window thread.
    std::function<CommandResult(const Services&, std::string_view, const std::optional<Json>&)> window;
    std::function<asio::awaitable<CommandResult>(Services, std::string, std::optional<Json>)> task;
};

template <class Body, class... Readers>
Entry window_command(Body body, Readers... readers) {
    return {.window = [body, readers...](const Services& s, std::string_view name,
                                         const std::optional<Json>& payload) -> CommandResult {
                std::tuple<typename Readers::type...> values;
                if (auto error = read_desktop_arguments(name, payload, values, std::tuple<Readers...>{readers...}))
                    return CommandResult::error(std::move(*error));
                return std::apply([&](auto&... v) { return body(s, v...); }, values);
            },
            .task = {}};
}

template <class Body, class... Readers>
Entry task_command(Body body, Readers... readers) {
    return {.window = {},
            .task = [body, readers...](Services s, std::string name,
                                       std::optional<Json> payload) -> asio::awaitable<CommandResult> {
                std::tuple<typename Readers::type...> values;
                if (auto error = read_desktop_arguments(name, payload, values, std::tuple<Readers...>{readers...}))
                    co_return CommandResult::error(std::move(*error));
                using Returned = decltype(std::apply([&](auto&... v) { return body(s, v...); }, values));
                if constexpr (is_awaitable<Returned>::value) {
                    co_return co_await std::apply([&](auto&... v) { return body(s, v...); }, values);
                } else {
                    co_return std::apply([&](auto&... v) { return body(s, v...); }, values);
                }
            }};
}

using Str = const std::string&;

// The commands marked as raising events call s.make_sink() themselves, after
// their arguments have been read, so a refused call makes no sink.
const std::unordered_map<std::string_view, Entry>& desktop_table() {
    static const std::unordered_map<std::string_view, Entry> table = {
        {"append_log", window_command([](const Services&, Str kind, Str text) { return append_log(kind, text); },
                                      Text{"kind"}, Text{"text"})},
        {"open_log_dir", window_command([](const Services& s) { return s.open_log_dir(); })},
        {"save_history", window_command([](const Services&, Str key, Str value,
                                           std::uint64_t max) { return save_history(key, value, max); },
                                        Text{"key"}, Text{"value"}, Count{"max"})},
        {"load_history", window_command([](const Services&, Str key) { return load_history(key); }, Text{"key"})},
        {"clear_history", window_command([](const Services&, Str key) { return clear_history(key); }, Text{"key"})},
        {"remove_history", window_command([](const Services&, Str key, Str value) { return remove_history(key, value); },
                                          Text{"key"}, Text{"value"})},

        {"load_settings", task_command(off_network([](const Services&) { return load_settings(); }))},
        {"save_settings", task_command(off_network([](const Services&, AppSettings& settings) {
             return save_settings(std::move(settings));
         }), Settings{"settings"})},
        {"reset_settings", task_command(off_network([](const Services&) { return reset_settings(); }))},
        {"save_window_state", task_command(off_network([](const Services&, std::uint32_t width, std::uint32_t height,
                                                           std::int32_t x, std::int32_t y, bool maximized) {
             return save_window_state(width, height, x, y, maximized);
         }), Size{"width"}, Size{"height"}, Position{"x"}, Position{"y"}, Flag{"maximized"})},

        {"kiss_connect", task_command([](const Services& s, Str id, Str label, Str host, std::uint16_t port, Str callsign,
                                         std::uint8_t ssid) {
             return kiss_connect(s.state, s.make_sink(), id, label, host, port, callsign, ssid);
         }, Text{"id"}, Text{"label"}, Text{"host"}, Port{"port"}, Text{"callsign"}, Byte{"ssid"})},
        {"agw_connect", task_command([](const Services& s, Str id, Str label, Str host, std::uint16_t port, Str callsign,
                                        std::uint8_t ssid) {
             return agw_connect(s.state, s.make_sink(), id, label, host, port, callsign, ssid);
         }, Text{"id"}, Text{"label"}, Text{"host"}, Port{"port"}, Text{"callsign"}, Byte{"ssid"})},
        {"connect_to_server", task_command([](const Services& s, Str id, Str label, Str host, std::uint16_t port,
                                              Str callsign, std::uint8_t ssid, TncProtocol protocol) {
             return connect_to_server(s.state, s.make_sink(), id, label, host, port, callsign, ssid, protocol);
         }, Text{"id"}, Text{"label"}, Text{"host"}, Port{"port"}, Text{"callsign"}, Byte{"ssid"}, arg_readers::Protocol{"protocol"})},
        {"kiss_disconnect", task_command([](const Services& s, Str id) { return kiss_disconnect(*s.state, id); },
                                         Text{"id"})},
        {"agw_disconnect_server", task_command([](const Services& s, Str id) {
             return agw_disconnect_server(*s.state, id);
         }, Text{"id"})},

        {"ax25_connect", task_command([](const Services& s, Str conn_id, std::uint64_t tab, Str remote,
                                         std::uint8_t remote_ssid, Str via) {
             return ax25_connect(*s.state, s.make_sink(), conn_id, tab, remote, remote_ssid, via);
         }, Text{"connId"}, Count{"tab"}, Text{"remote"}, Byte{"remoteSsid"}, Text{"via"})},
        {"agw_ax25_connect", task_command([](const Services& s, Str conn_id, std::uint64_t tab, Str remote,
                                             std::uint8_t remote_ssid, Str via) {
             return agw_ax25_connect(*s.state, s.make_sink(), conn_id, tab, remote, remote_ssid, via);
         }, Text{"connId"}, Count{"tab"}, Text{"remote"}, Byte{"remoteSsid"}, Text{"via"})},
        {"connect_session", task_command([](const Services& s, Str conn_id, std::uint64_t tab, Str remote,
                                            std::uint8_t remote_ssid, Str via) {
             return connect_session(*s.state, s.make_sink(), conn_id, tab, remote, remote_ssid, via);
         }, Text{"connId"}, Count{"tab"}, Text{"remote"}, Byte{"remoteSsid"}, Text{"via"})},
        {"ax25_disconnect", task_command([](const Services& s, Str conn_id, std::uint64_t tab) {
             return ax25_disconnect(*s.state, s.make_sink(), conn_id, tab);
         }, Text{"connId"}, Count{"tab"})},
        {"agw_disconnect", task_command([](const Services& s, Str conn_id, std::uint64_t tab) {
             return agw_disconnect(*s.state, s.make_sink(), conn_id, tab);
         }, Text{"connId"}, Count{"tab"})},

        {"ax25_send_iframe", task_command([](const Services& s, Str conn_id, std::uint64_t tab, Str text) {
             return ax25_send_iframe(*s.state, s.make_sink(), conn_id, tab, text);
         }, Text{"connId"}, Count{"tab"}, Text{"text"})},
        {"agw_send_data", task_command([](const Services& s, Str conn_id, std::uint64_t tab, Str text) {
             return agw_send_data(*s.state, s.make_sink(), conn_id, tab, text);
         }, Text{"connId"}, Count{"tab"}, Text{"text"})},
        {"send_connected_data", task_command([](const Services& s, Str conn_id, std::uint64_t tab, Str text) {
             return send_connected_data(*s.state, s.make_sink(), conn_id, tab, text);
         }, Text{"connId"}, Count{"tab"}, Text{"text"})},

        {"ax25_send_ui", task_command([](const Services& s, Str conn_id, Str dest, std::uint8_t dest_ssid, Str text,
                                         Str via) {
             return ax25_send_ui(*s.state, s.make_sink(), conn_id, dest, dest_ssid, text, via);
         }, Text{"connId"}, Text{"dest"}, Byte{"destSsid"}, Text{"text"}, Text{"via"})},
        {"agw_send_ui", task_command([](const Services& s, Str conn_id, Str dest, std::uint8_t dest_ssid, Str text,
                                        Str via) {
             return agw_send_ui(*s.state, s.make_sink(), conn_id, dest, dest_ssid, text, via);
         }, Text{"connId"}, Text{"dest"}, Byte{"destSsid"}, Text{"text"}, Text{"via"})},
        {"send_ui_frame", task_command([](const Services& s, Str conn_id, Str dest, std::uint8_t dest_ssid, Str text,
                                          Str via) {
             return send_ui_frame(*s.state, s.make_sink(), conn_id, dest, dest_ssid, text, via);
         }, Text{"connId"}, Text{"dest"}, Byte{"destSsid"}, Text{"text"}, Text{"via"})},

        {"pbbs_users", task_command([](const Services& s) { return pbbs_users(*s.state); })},
        {"pbbs_admin_open", task_command(off_network([](const Services& s) { return pbbs_admin_open(*s.state); }))},
        {"pbbs_admin_send", task_command(off_network([](const Services& s, Str line) {
             return pbbs_admin_send(*s.state, line);
         }), Text{"line"})},
        {"pbbs_admin_reset", task_command(off_network([](const Services& s) { return pbbs_admin_reset(*s.state); }))},
    };
    return table;
}

}  // namespace

std::string desktop_not_found_text(std::string_view name) { return "Command " + std::string(name) + " not found"; }

std::string desktop_bytes_payload_reason(std::string_view command, std::string_view key) {
    return "command " + std::string(command) + " expected a value for key " + std::string(key) +
           " but the IPC call used a bytes payload";
}

bool desktop_invoke(const DesktopServices& services, DesktopCall& call) {
    const auto& table = desktop_table();
    const auto it = table.find(call.name);
    if (it == table.end()) return false;
    const Entry& entry = it->second;
    if (entry.window) {
        call.reply(entry.window(services, call.name, call.args));
        return true;
    }
    asio::co_spawn(
        services.runtime,
        [run = entry.task, services, name = std::move(call.name), args = std::move(call.args),
         reply = std::move(call.reply)]() mutable -> asio::awaitable<void> {
            CommandResult result = CommandResult::ok();
            // A body that throws would leave the page's promise open for ever;
            // it is answered with the failure instead.
            try {
                result = co_await run(services, std::move(name), std::move(args));
            } catch (const std::exception& e) {
                result = CommandResult::error(std::string("Internal error: ") + e.what());
            }
            reply(std::move(result));
        },
        asio::detached);
    return true;
}

}  // namespace vyr
