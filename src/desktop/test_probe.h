#pragma once
// A hook for the window tests, off unless the environment names both files:
// VYR_DESKTOP_TEST_SCRIPT, a script run in the page (as the body of an async
// function, after the first page load), and VYR_DESKTOP_TEST_REPORT, where
// its result text (or "error: " and the failure) is written when it ends.
// Only whoever starts the process can set them; the page and the network
// cannot.
typedef struct _WebKitWebView WebKitWebView;

namespace vyr::desktop {

void attach_test_probe(WebKitWebView* view);

}  // namespace vyr::desktop
