/*
 * Tells whether handlers on an executor can overlap, and adds a strand where that is not ruled
 * out. mark_one_thread leaves a service in the io_context; is_serial looks for a strand or for
 * that service, and serial_executor acts on its answer. The mark belongs to the context, so it
 * must be there before the first executor is judged.
 */
#include "station/serial_executor.h"

#include <optional>

#include <boost/asio/execution/context.hpp>
#include <boost/asio/query.hpp>
#include <boost/asio/strand.hpp>

namespace vyr {

namespace asio = boost::asio;

namespace {

// Present in a context only while one thread runs it.
class OneThread : public asio::execution_context::service {
public:
    static inline asio::execution_context::id id;
    explicit OneThread(asio::execution_context& context) : service(context) {}

private:
    void shutdown() override {}
};

// The executor a strand runs its handlers on; none when `executor` is not
// a strand.
std::optional<asio::any_io_executor> strand_inner(const asio::any_io_executor& executor) {
    // target() matches the exact stored type, so these two strand forms are recognised and another
    // one counts as no strand.
    if (const auto* strand = executor.target<asio::strand<asio::io_context::executor_type>>())
        return strand->get_inner_executor();
    if (const auto* strand = executor.target<asio::strand<asio::any_io_executor>>())
        return strand->get_inner_executor();
    return std::nullopt;
}

}  // namespace

void mark_one_thread(asio::io_context& context) {
    // add_service throws when the service is already there, hence the check; the context then owns
    // the object.
    if (!asio::has_service<OneThread>(context)) asio::add_service(context, new OneThread(context));
}

asio::any_io_executor runtime_executor_of(const asio::any_io_executor& executor) {
    // A strand may wrap another strand, so unwrapping repeats until none is left.
    if (auto inner = strand_inner(executor)) return runtime_executor_of(*inner);
    return executor;
}

bool is_serial(const asio::any_io_executor& executor) {
    if (strand_inner(executor)) return true;
    return executor.target<asio::io_context::executor_type>() != nullptr &&
           asio::has_service<OneThread>(asio::query(executor, asio::execution::context));
}

asio::any_io_executor serial_executor(const asio::any_io_executor& executor) {
    if (is_serial(executor)) return executor;
    return asio::make_strand(executor);
}

}  // namespace vyr
