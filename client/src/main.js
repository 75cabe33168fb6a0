// The client's entry. The modules (modules.js) are evaluated in a task of
// their own, after this one. This entry runs in the task that ends parsing
// and dispatches DOMContentLoaded, where Chromium's form autofill reads the
// page's fields and so forces its first layout; with the modules' evaluation
// added, that task ran past 50 ms. The bundle inlines modules.js, so nothing
// more is fetched. A module that throws while loading leaves a rejected
// promise, which logging.js reports as an unhandled rejection once loaded.
setTimeout(() => import('./modules.js'), 0);
