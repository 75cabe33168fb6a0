#pragma once
// The events the core raises to the client: these thirteen names and no
// others. Payloads are JSON objects with snake_case keys; the web server
// writes their keys in byte order, the client reads them by name.
#include <array>
#include <string>
#include <string_view>

#include "text/json.h"

namespace vyr::events {

inline constexpr std::string_view unproto_frame = "unproto-frame";
inline constexpr std::string_view ui_sent = "ui-sent";
inline constexpr std::string_view session_connecting = "session-connecting";
inline constexpr std::string_view session_connected = "session-connected";
inline constexpr std::string_view session_disconnected = "session-disconnected";
inline constexpr std::string_view session_iframe = "session-iframe";
inline constexpr std::string_view session_sent = "session-sent";
inline constexpr std::string_view session_retry = "session-retry";
inline constexpr std::string_view session_ack = "session-ack";
inline constexpr std::string_view chat_bell = "chat-bell";
inline constexpr std::string_view system_message = "system-message";
inline constexpr std::string_view tnc_connected = "tnc-connected";
inline constexpr std::string_view tnc_disconnected = "tnc-disconnected";

inline constexpr std::array<std::string_view, 13> all = {
    unproto_frame,  ui_sent,      session_connecting, session_connected, session_disconnected,
    session_iframe, session_sent, session_retry,      session_ack,       chat_bell,
    system_message, tnc_connected, tnc_disconnected,
};

bool is_core_event(std::string_view name);

// {"id": id} of "tnc-connected" and "tnc-disconnected".
Json link_payload(const std::string& id);

}  // namespace vyr::events
