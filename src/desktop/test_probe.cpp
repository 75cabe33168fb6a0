/*
 * Runs one script from a file in the page and writes its outcome to another file. Attaching reads
 * the script and waits for the view's load signal; the first finished load starts the script, and
 * its completion callback writes the report. One heap-allocated Probe carries the script, the
 * report path and the run-once flag through these steps.
 */
#include "desktop/test_probe.h"

#include <webkit2/webkit2.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "files/atomic_file.h"

namespace vyr::desktop {
namespace {

struct Probe {
    std::string script;
    std::string report;
    bool ran = false;
};

void write_report(const Probe& probe, const std::string& text) {
    // Whole or not at all: the test waits for the file to appear.
    static_cast<void>(write_text_atomic(probe.report, text));
}

// A null value means the script failed to run or threw; otherwise the result is converted as
// JavaScript's String() does, so a script that returns nothing reports "undefined".
void on_script_done(GObject* source, GAsyncResult* result, gpointer data) {
    auto* probe = static_cast<Probe*>(data);
    GError* error = nullptr;
    JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
    if (!value) {
        write_report(*probe, std::string("error: ") + (error ? error->message : "no result"));
        if (error) g_error_free(error);
        return;
    }
    gchar* text = jsc_value_to_string(value);
    write_report(*probe, text ? text : "");
    g_free(text);
    g_object_unref(value);
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    auto* probe = static_cast<Probe*>(data);
    if (event != WEBKIT_LOAD_FINISHED || probe->ran) return;
    // Set before the call, so a reload or later navigation doesn't run the script again.
    probe->ran = true;
    webkit_web_view_call_async_javascript_function(view, probe->script.c_str(), -1, nullptr, nullptr,
                                                   nullptr, nullptr, on_script_done, probe);
}

}  // namespace

void attach_test_probe(WebKitWebView* view) {
    const char* script_path = std::getenv("VYR_DESKTOP_TEST_SCRIPT");
    const char* report_path = std::getenv("VYR_DESKTOP_TEST_REPORT");
    if (!script_path || !*script_path || !report_path || !*report_path) return;
    std::ifstream in(script_path, std::ios::binary);
    if (!in) return;
    auto* probe = new Probe{std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()),
                            report_path};
    // The signal closure owns the Probe and deletes it when the handler is disconnected, at the
    // latest with the view.
    g_signal_connect_data(view, "load-changed", G_CALLBACK(on_load_changed), probe,
                          [](gpointer p, GClosure*) { delete static_cast<Probe*>(p); }, GConnectFlags{});
}

}  // namespace vyr::desktop
