#pragma once
// The page's one host object, window.__VYR_IPC__, and its native half:
// the script injected at document start, the "vyr" message handler that
// carries invoke (with a reply), the window interface commands, and the
// delivery of events by calling __emit with argument values.
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "desktop_core/desktop_commands.h"

typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitUserContentManager WebKitUserContentManager;

namespace vyr::desktop {

// The injected script's text. It is injected into the top frame only and
// signs every message with `page_key`, which no other script sees: the
// message handler object that WebKit gives every frame of the page cannot
// be used by a subframe to reach the station. (The window's side of WebKit
// tells a message handler nothing about the sending frame, so the key is
// how the handler knows the sender is the top frame's host object.)
std::string page_host_script(std::string_view page_key);

struct PageBridgeHooks {
    // A station command; false when the name is not one of them.
    std::function<bool(DesktopCall&)> invoke;
};

// Injects the host object and answers its calls; lives as long as the view.
void install_page_bridge(WebKitUserContentManager* manager, WebKitWebView* view, PageBridgeHooks hooks);

// Window thread: calls window.__VYR_IPC__.__emit(name, payloadText) in the
// page with both as argument values. Fire and forget.
void emit_to_page(WebKitWebView* view, const std::string& name, const std::string& payload_text);

}  // namespace vyr::desktop
