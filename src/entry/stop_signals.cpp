#include "entry/stop_signals.h"

#include <semaphore.h>
#include <signal.h>

#include <cerrno>

namespace vyr {
namespace {

// Posted by the handler: sem_post is one of the few calls a signal handler
// may make.
sem_t stop_requested;

void set_stop_action(void (*handler)(int)) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
}

void on_stop_signal(int) {
    const int saved = errno;
    // Before anything else: a second signal, of either kind, now ends the
    // process.
    set_stop_action(SIG_DFL);
    ::sem_post(&stop_requested);
    errno = saved;
}

}  // namespace

StopSignals::StopSignals() {
    ::sem_init(&stop_requested, 0, 0);
    set_stop_action(on_stop_signal);
}

StopSignals::~StopSignals() {
    set_stop_action(SIG_DFL);
    ::sem_destroy(&stop_requested);
}

void StopSignals::wait() {
    while (::sem_wait(&stop_requested) != 0 && errno == EINTR) {
    }
    set_stop_action(SIG_DFL);
}

void StopSignals::wake() { ::sem_post(&stop_requested); }

}  // namespace vyr
