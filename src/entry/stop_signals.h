#pragma once
// SIGINT (Ctrl-C) and SIGTERM (a service manager's stop) in web mode: the
// first asks for the clean stop; from then on either one ends the process at
// once, so an operator whose stop hangs (a disk that no longer answers) is
// never stuck with it.
namespace vyr {

class StopSignals {
public:
    // Catches both signals from now on; one at a time in a process.
    StopSignals();
    // Gives both back to their default action.
    ~StopSignals();
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

    // Waits for a signal or wake(); the stop has begun when it returns, and
    // both signals have their default action again.
    void wait();
    // Ends wait() without a signal (the server ended by itself); from any thread.
    void wake();
};

}  // namespace vyr
