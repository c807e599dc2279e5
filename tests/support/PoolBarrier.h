#pragma once

// A barrier behind the work already posted to a thread pool: one marker per
// pool thread, each holding its thread until all of them run. Once they all
// run together, every task posted before them has finished (the pool takes
// tasks in the order they were posted), so a test can then look for what
// that work did, or did not do:
//
//   clock.Advance(9min);  // posts nothing unless a timer is due
//   ASSERT_TRUE(WaitBehindPool(GetSharedThreadPool(), 4));
//   EXPECT_EQ(fired, 0);

#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

inline bool WaitBehindPool(boost::asio::thread_pool& pool, int threads,
                           std::chrono::milliseconds timeout = std::chrono::seconds(10))
{
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        int arrived = 0;
        bool released = false;
    };
    const auto state = std::make_shared<State>();
    for (int i = 0; i < threads; ++i) {
        boost::asio::post(pool, [state] {
            std::unique_lock lock(state->mutex);
            ++state->arrived;
            state->changed.notify_all();
            state->changed.wait(lock, [&] { return state->released; });
        });
    }
    std::unique_lock lock(state->mutex);
    const bool allIn = state->changed.wait_for(lock, timeout, [&] { return state->arrived == threads; });
    // Markers still queued after a timeout pass straight through.
    state->released = true;
    state->changed.notify_all();
    return allIn;
}
