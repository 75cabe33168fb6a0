#include "app/blocking_work.h"

#include <memory>

#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>

namespace vyr {

PostBlocking default_post_blocking() {
    // Two threads: a save waiting on a slow disk does not hold up the next
    // one of another link. Made at the first use and kept for the process's
    // life, so no job is ever dropped by a pool going away under it.
    static auto* const pool = new boost::asio::thread_pool(2);
    return [](BlockingWork work) { boost::asio::post(*pool, std::move(work)); };
}

}  // namespace vyr
