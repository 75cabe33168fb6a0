#pragma once
// A hook for the window tests, off unless the environment names both files:
// VYR_DESKTOP_TEST_SCRIPT, a script run in the page (as the body of an async
// function, after the first page load), and VYR_DESKTOP_TEST_REPORT, where
// its result text (or "error: " and the failure) is written when it ends.
// Built only into the window tests' copy of the module (gui-test/ in the
// build folder), never into the shipped one.
typedef struct _WebKitWebView WebKitWebView;

namespace vyr::desktop {

void attach_test_probe(WebKitWebView* view);

}  // namespace vyr::desktop
