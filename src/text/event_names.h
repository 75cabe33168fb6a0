#pragma once
// The event catalogue: the names of the events the core raises to the
// client, these thirteen and no others. Every emitter names its event
// through these constants; they live at the ground so that every layer that
// raises an event (the AX.25 state table included) can reach them.
#include <array>
#include <string_view>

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

}  // namespace vyr::events
