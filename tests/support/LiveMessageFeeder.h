#pragma once

// Live danmaku messages handed to the parsing pool at a steady rate from a
// thread of their own, as the robot thread hands them over, until Stop:
//
//   LiveMessageFeeder feeder(1000);  // messages a second
//   ...                              // the work under test
//   const std::uint64_t sent = feeder.Stop();
//
// The messages are {"cmd":"DANMU_MSG","text":"弹幕 <n>"} of kind Danmu
// (StoringDanmakuCommand runs them).

#include "ProcessingMessageThreadPool.h"

#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

class LiveMessageFeeder {
public:
    explicit LiveMessageFeeder(int perSecond)
        : tick_(std::chrono::nanoseconds(1'000'000'000 / perSecond)),
          thread_([this] { Run(); })
    {
    }
    ~LiveMessageFeeder() { Stop(); }

    LiveMessageFeeder(const LiveMessageFeeder&) = delete;
    LiveMessageFeeder& operator=(const LiveMessageFeeder&) = delete;

    // Ends the feeding; the number of messages handed over.
    std::uint64_t Stop()
    {
        running_ = false;
        if (thread_.joinable()) thread_.join();
        return sent_;
    }

private:
    void Run()
    {
        auto next = std::chrono::steady_clock::now();
        while (running_) {
            ProcessingMessageThreadPool::GetInstance().AddTask(
                {BiliApiUtil::LiveCommand::Danmu, fmt::format(R"({{"cmd":"DANMU_MSG","text":"弹幕 {}"}})", sent_)});
            ++sent_;
            next += tick_;
            std::this_thread::sleep_until(next);
        }
    }

    const std::chrono::nanoseconds tick_;
    std::atomic<bool> running_{true};
    std::uint64_t sent_ = 0;  // the feeding thread's until Stop
    std::thread thread_;
};
