#pragma once
// The desktop mode: the station runtime on its own threads, the window on
// the process's main thread.
namespace vyr {

// Runs until the window has closed (or hands over to the running instance);
// the process exit status.
int run_desktop();

}  // namespace vyr
