#pragma once

// Pieces shared by the outgoing-danmaku tests: a record of what reached the
// sender, and a scoped robot / room state.

#include "DanmuQueueItem.h"
#include "RobotHooks.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

// Items in the order they were handed on, from any thread.
class SentItems {
public:
    void Add(const DanmuQueueItem& item)
    {
        {
            std::lock_guard lock(mutex_);
            items_.push_back(item);
        }
        changed_.notify_all();
    }

    // True once at least `count` items arrived within `timeout`.
    bool WaitFor(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(5))
    {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return items_.size() >= count; });
    }

    std::vector<DanmuQueueItem> Items() const
    {
        std::lock_guard lock(mutex_);
        return items_;
    }

    std::vector<std::string> Texts() const
    {
        std::vector<std::string> texts;
        for (const auto& item : Items()) texts.push_back(item.text);
        return texts;
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<DanmuQueueItem> items_;
};

// Fills the robot hooks while it lives; both answers can change at any time.
struct RobotState {
    RobotState()
    {
        RobotHooks::SetRobotRunningHook([this] { return running.load(); });
        RobotHooks::SetRoomLivingHook([this] {
            livingAsks++;
            return living.load();
        });
    }
    ~RobotState()
    {
        RobotHooks::SetRobotRunningHook({});
        RobotHooks::SetRoomLivingHook({});
    }
    std::atomic<bool> running{true};
    std::atomic<bool> living{true};
    std::atomic<int> livingAsks{0};
};
