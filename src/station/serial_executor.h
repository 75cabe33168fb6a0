#pragma once
// Where handlers that must never run at the same time go. A strand gives
// that order on a runtime run by several threads; a runtime run by one
// thread gives it by itself (an implicit strand), and a strand there only
// costs each wake-up a second trip through the scheduler and a lock. The
// program's runtime is such a one (kNetworkThreads); tests and benchmark
// builds also run runtimes of two threads, which keep their strands.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/io_context.hpp>

namespace vyr {

// Marks `context` as run by one thread for its whole life. Called by the
// runtime before its thread starts; nothing else may run the context then.
void mark_one_thread(boost::asio::io_context& context);

// The bare runtime executor under `executor` (unwrapping strands), for work
// that may block a thread for a moment but must hold up no strand.
boost::asio::any_io_executor runtime_executor_of(const boost::asio::any_io_executor& executor);

// True when handlers posted to `executor` never run at the same time: a
// strand, or a context marked as run by one thread.
bool is_serial(const boost::asio::any_io_executor& executor);

// `executor` when it is serial already, else a new strand of it.
boost::asio::any_io_executor serial_executor(const boost::asio::any_io_executor& executor);

}  // namespace vyr
