#pragma once

// Runs `work` on a thread of the shared worker pool and returns once it has
// run: for tests of what a call does when it comes on the pool.

#include "SharedThreadPool.h"

#include <boost/asio/post.hpp>

#include <functional>
#include <future>

inline void RunOnSharedPool(const std::function<void()>& work)
{
    std::promise<void> done;
    boost::asio::post(GetSharedThreadPool(), [&] {
        work();
        done.set_value();
    });
    done.get_future().wait();
}
