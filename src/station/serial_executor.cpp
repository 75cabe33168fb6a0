#include "station/serial_executor.h"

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

}  // namespace

void mark_one_thread(asio::io_context& context) {
    if (!asio::has_service<OneThread>(context)) asio::add_service(context, new OneThread(context));
}

bool is_serial(const asio::any_io_executor& executor) {
    if (executor.target<asio::strand<asio::io_context::executor_type>>() != nullptr ||
        executor.target<asio::strand<asio::any_io_executor>>() != nullptr)
        return true;
    return executor.target<asio::io_context::executor_type>() != nullptr &&
           asio::has_service<OneThread>(asio::query(executor, asio::execution::context));
}

asio::any_io_executor serial_executor(const asio::any_io_executor& executor) {
    if (is_serial(executor)) return executor;
    return asio::make_strand(executor);
}

}  // namespace vyr
