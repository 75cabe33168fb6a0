#include "desktop/page_bridge.h"

#include <webkit2/webkit2.h>

#include <cstdio>
#include <optional>
#include <random>
#include <string_view>
#include <utility>

#include "desktop/client_scheme.h"
#include "desktop/main_window.h"
#include "desktop/window_thread.h"

namespace vyr::desktop {
namespace {

// One page call waiting for its answer. The reply and the script context
// are touched only on the window thread.
struct PendingReply {
    WebKitScriptMessageReply* reply;
    JSCContext* context;
};

std::string reply_text(const CommandResult& result) {
    if (const auto* value = result.value_text()) return "{\"ok\":true,\"value\":" + *value + "}";
    Json envelope = result ? Json{{"ok", true}, {"value", result.value()}} : Json{{"ok", false}, {"error", result.error()}};
    return envelope.dump(-1, ' ', false, Json::error_handler_t::replace);
}

void send_reply(PendingReply* pending, const CommandResult& result) {
    const std::string text = reply_text(result);
    JSCValue* value = jsc_value_new_string(pending->context, text.c_str());
    webkit_script_message_reply_return_value(pending->reply, value);
    g_object_unref(value);
    webkit_script_message_reply_unref(pending->reply);
    g_object_unref(pending->context);
    delete pending;
}

// Answers on the window thread: at once when called there (the six window
// commands), else through a hop (the commands that ran as tasks).
std::function<void(CommandResult)> reply_function(PendingReply* pending) {
    return [pending](CommandResult result) {
        run_on_window_thread([pending, result = std::move(result)] { send_reply(pending, result); });
    };
}

// The page's own window: answered here, never by the station.
std::optional<CommandResult> window_command(GtkWindow* window, std::string_view name) {
    if (name == "window|is_maximized") return CommandResult::ok(window != nullptr && gtk_window_is_maximized(window));
    if (name == "window|outer_size") {
        const auto g = window ? outer_geometry(window) : std::nullopt;
        if (!g) return CommandResult::error("The window has no size yet");
        return CommandResult::ok(Json{{"width", g->size.width}, {"height", g->size.height}});
    }
    if (name == "window|outer_position") {
        const auto g = window ? outer_geometry(window) : std::nullopt;
        if (!g) return CommandResult::error("The window has no position yet");
        return CommandResult::ok(Json{{"x", g->position.x}, {"y", g->position.y}});
    }
    return std::nullopt;
}

struct Bridge {
    PageBridgeHooks hooks;
    WebKitWebView* view;
    std::string page_key;
};

// 128 random bits as hex, new at every start.
std::string new_page_key() {
    std::random_device random;
    std::string key;
    for (int i = 0; i < 4; ++i) {
        char part[9];
        std::snprintf(part, sizeof part, "%08x", static_cast<unsigned>(random()));
        key += part;
    }
    return key;
}

// The message's text after its key, or nothing when the key is not the
// page's: then the message did not come from the top frame's host object.
std::optional<std::string_view> signed_text(std::string_view text, std::string_view key) {
    if (text.size() <= key.size() || text.substr(0, key.size()) != key || text[key.size()] != '\n')
        return std::nullopt;
    return text.substr(key.size() + 1);
}

GtkWindow* window_of(WebKitWebView* view) {
    GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(view));
    return GTK_IS_WINDOW(top) ? GTK_WINDOW(top) : nullptr;
}

bool from_client_page(WebKitWebView* view) {
    const char* uri = webkit_web_view_get_uri(view);
    return uri != nullptr && client_key_of_uri(uri).has_value();
}

gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data) {
    auto* bridge = static_cast<Bridge*>(data);
    auto* pending = new PendingReply{webkit_script_message_reply_ref(reply),
                                     JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)))};
    auto answer = reply_function(pending);

    // Only the client page's top frame may reach the station.
    const auto refused = [&] { answer(CommandResult::error("Commands are taken only from the station's own page")); };
    if (!from_client_page(bridge->view) || !jsc_value_is_string(value)) {
        refused();
        return TRUE;
    }
    gchar* raw = jsc_value_to_string(value);
    const auto text = signed_text(raw, bridge->page_key);
    Json message = text ? Json::parse(*text, nullptr, false) : Json();
    g_free(raw);
    if (!text) {
        refused();
        return TRUE;
    }
    if (!message.is_object() || !message.contains("cmd") || !message["cmd"].is_string()) {
        answer(CommandResult::error("Malformed command message"));
        return TRUE;
    }
    DesktopCall call{.name = message["cmd"].get<std::string>(), .args = std::nullopt, .reply = answer};
    if (auto result = window_command(window_of(bridge->view), call.name)) {
        answer(std::move(*result));
        return TRUE;
    }
    if (!message.value("bytes", false)) call.args = message.contains("args") ? message["args"] : Json::object();
    if (!bridge->hooks.invoke(call)) answer(CommandResult::error(desktop_not_found_text(call.name)));
    return TRUE;
}

}  // namespace

void install_page_bridge(WebKitUserContentManager* manager, WebKitWebView* view, PageBridgeHooks hooks) {
    auto* bridge = new Bridge{std::move(hooks), view, new_page_key()};
    WebKitUserScript* script =
        webkit_user_script_new(page_host_script(bridge->page_key).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(manager, script);
    webkit_user_script_unref(script);
    webkit_user_content_manager_register_script_message_handler_with_reply(manager, "vyr", nullptr);
    g_signal_connect_data(manager, "script-message-with-reply-received::vyr", G_CALLBACK(on_message), bridge,
                          [](gpointer data, GClosure*) { delete static_cast<Bridge*>(data); }, GConnectFlags{});
}

void emit_to_page(WebKitWebView* view, const std::string& name, const std::string& payload_text) {
    // The body is fixed text; the name and payload arrive as values of its
    // two parameters, so nothing a station sends can become script.
    static constexpr char body[] = "if (window.__VYR_IPC__) window.__VYR_IPC__.__emit(name, payloadText);";
    GVariantBuilder args;
    g_variant_builder_init(&args, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&args, "{sv}", "name", g_variant_new_string(name.c_str()));
    g_variant_builder_add(&args, "{sv}", "payloadText", g_variant_new_string(payload_text.c_str()));
    webkit_web_view_call_async_javascript_function(view, body, -1, g_variant_builder_end(&args), nullptr, nullptr,
                                                   nullptr, nullptr, nullptr);
}

}  // namespace vyr::desktop
