#include "desktop/shell.h"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <utility>

#include "desktop/client_scheme.h"
#include "desktop/main_window.h"
#include "desktop/page_bridge.h"
#ifdef VYR_DESKTOP_TEST_PROBE
#include "desktop/test_probe.h"
#endif
#include "files/settings_file.h"

namespace vyr::desktop {
namespace {

struct Shell {
    ShellConfig config;
    bool started = false;
    GtkWindow* window = nullptr;
};

// The page stays on its own origin: no navigation elsewhere, no new
// windows, no link opened by the program.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
        auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        if (!uri || !client_key_of_uri(uri)) {
            webkit_policy_decision_ignore(decision);
            return TRUE;
        }
    }
    return FALSE;
}

WebKitWebView* make_web_view(Shell& shell) {
    // Nothing of the page's own storage is kept under the user's home: the
    // station's files are its only state.
    WebKitWebsiteDataManager* data = webkit_website_data_manager_new_ephemeral();
    WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data);
    g_object_unref(data);
    register_client_scheme(context, shell.config.client_file);
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    auto* view = WEBKIT_WEB_VIEW(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, nullptr));
    g_object_unref(context);
    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
    install_page_bridge(content, view, {.invoke = shell.config.invoke});
    g_object_unref(content);
    return view;
}

std::optional<RestorePlan> restore_plan() {
    const auto loaded = load_settings_file();
    const auto* settings = std::get_if<AppSettings>(&loaded);
    if (!settings) return std::nullopt;
    return plan_window_restore(*settings, monitor_areas());
}

void on_activate(GtkApplication* app, gpointer data) {
    auto& shell = *static_cast<Shell*>(data);
    if (shell.started) {
        // A second start handed itself over: bring the window forward.
        if (shell.window) present_main_window(shell.window);
        return;
    }
    shell.started = true;
    if (shell.config.prepare) shell.config.prepare();

    WebKitWebView* view = make_web_view(shell);
    auto events = shell.config.events;
    shell.window = create_main_window(
        app, shell.config.title, GTK_WIDGET(view),
        {.emit = [events](const char* event, const Json& payload) { events->post(event, payload); },
         .destroyed = [&shell, events] {
             events->attach({});
             shell.window = nullptr;
         }});
    events->attach([view](const std::string& name, const std::string& payload_text) {
        emit_to_page(view, name, payload_text);
    });
#ifdef VYR_DESKTOP_TEST_PROBE
    // Only the window tests' copy of the module has the hook: the shipped
    // program never runs a script named in its environment.
    attach_test_probe(view);
#endif
    webkit_web_view_load_uri(view, client_start_page);
    show_main_window(shell.window, restore_plan().value_or(RestorePlan{}));
}

// SIGTERM (the desktop session ending, a service manager) and SIGINT (Ctrl-C
// in the terminal that started the program) close the window as its close
// button does, so the geometry is kept and the station stops cleanly once
// the main loop has ended.
gboolean on_stop_signal(gpointer data) {
    auto& shell = *static_cast<Shell*>(data);
    if (shell.window)
        gtk_window_close(shell.window);
    else if (GApplication* app = g_application_get_default())
        g_application_quit(app);
    return G_SOURCE_CONTINUE;
}

// Catches the stop signals while the main loop runs. Once its sources are
// removed GLib gives both signals their default action back, so a second
// one during the station's stop ends the program at once, as in web mode.
class StopSignalSources {
public:
    explicit StopSignalSources(Shell& shell)
        : term_(g_unix_signal_add(SIGTERM, on_stop_signal, &shell)),
          interrupt_(g_unix_signal_add(SIGINT, on_stop_signal, &shell)) {}
    ~StopSignalSources() {
        g_source_remove(term_);
        g_source_remove(interrupt_);
    }
    StopSignalSources(const StopSignalSources&) = delete;
    StopSignalSources& operator=(const StopSignalSources&) = delete;

private:
    guint term_;
    guint interrupt_;
};

}  // namespace

int run_shell(ShellConfig config) {
    if (!gtk_init_check(nullptr, nullptr)) {
        std::fputs("error while running Vyr Packet Desktop: cannot open the display\n", stderr);
        return 1;
    }
    Shell shell{std::move(config)};
    GtkApplication* app = gtk_application_new(shell.config.application_id.c_str(), G_APPLICATION_DEFAULT_FLAGS);
    g_signal_connect(app, "activate", G_CALLBACK(on_activate), &shell);
    // The application reads no options: the command line was read already.
    char name[] = "vyr-packet-desktop";
    char* argv[] = {name, nullptr};
    int status = 0;
    {
        const StopSignalSources stop_signals(shell);
        status = g_application_run(G_APPLICATION(app), 1, argv);
    }
    g_object_unref(app);
    return status;
}

}  // namespace vyr::desktop
