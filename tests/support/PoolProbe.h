#pragma once

// How long a task posted to a thread pool waits before it starts, measured
// from a thread of its own: a task every `interval` (the next one once the
// last has started), until Stop.
//
//   PoolProbe probe(GetSharedThreadPool());
//   ...                       // the work that may hold the pool's threads
//   probe.Stop();
//   EXPECT_LT(probe.MaxDelay(), 100ms);
//
// `beside`, when given, runs on the probe's thread after each task started
// (to sample something at the same pace).

#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class PoolProbe {
public:
    using Duration = std::chrono::steady_clock::duration;

    explicit PoolProbe(boost::asio::thread_pool& pool,
                       std::chrono::milliseconds interval = std::chrono::milliseconds(10),
                       std::function<void()> beside = {})
        : pool_(pool),
          interval_(interval),
          beside_(std::move(beside)),
          thread_([this] { Run(); })
    {
    }
    ~PoolProbe() { Stop(); }

    PoolProbe(const PoolProbe&) = delete;
    PoolProbe& operator=(const PoolProbe&) = delete;

    void Stop()
    {
        running_ = false;
        if (thread_.joinable()) thread_.join();
    }

    // After Stop: the longest wait, the wait that 99 % of the tasks stayed
    // within, and the number of tasks.
    Duration MaxDelay() const
    {
        return delays_.empty() ? Duration{} : *std::max_element(delays_.begin(), delays_.end());
    }
    Duration P99Delay() const
    {
        if (delays_.empty()) return {};
        std::vector<Duration> sorted = delays_;
        std::sort(sorted.begin(), sorted.end());
        return sorted[sorted.size() * 99 / 100];
    }
    std::size_t Tasks() const { return delays_.size(); }

private:
    void Run()
    {
        while (running_) {
            struct Start {
                std::mutex mutex;
                std::condition_variable changed;
                bool started = false;
            };
            const auto start = std::make_shared<Start>();  // shared: the task may outlive a stopped probe
            const auto posted = std::chrono::steady_clock::now();
            boost::asio::post(pool_, [start] {
                std::lock_guard lock(start->mutex);
                start->started = true;
                start->changed.notify_all();
            });
            {
                std::unique_lock lock(start->mutex);
                start->changed.wait(lock, [&] { return start->started; });
            }
            delays_.push_back(std::chrono::steady_clock::now() - posted);
            if (beside_) beside_();
            std::this_thread::sleep_until(posted + interval_);
        }
    }

    boost::asio::thread_pool& pool_;
    const std::chrono::milliseconds interval_;
    const std::function<void()> beside_;
    std::atomic<bool> running_{true};
    std::vector<Duration> delays_;  // the probe's thread's until Stop
    std::thread thread_;
};
