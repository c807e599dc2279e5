#pragma once

// Pieces shared by the outgoing-danmaku tests: a record of what reached the
// sender, a scoped robot run / room state, and a signing key held back by
// its refresh.

#include "DanmuQueueItem.h"
#include "RobotHooks.h"
#include "RobotRun.h"
#include "WbiSign.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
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

// Fills the robot hooks while it lives: a robot run in `room` goes on from
// the start until Stop(); Start() begins the next one. The room's live state
// can change at any time.
struct RobotState {
    explicit RobotState(std::uint64_t room = 21452505) : run_(std::make_shared<RobotRun>(room))
    {
        RobotHooks::SetRobotRunningHook([this] { return Run() != nullptr; });
        RobotHooks::SetCurrentRunHook([this] { return Run(); });
        RobotHooks::SetRoomLivingHook([this] {
            livingAsks++;
            return living.load();
        });
    }
    ~RobotState()
    {
        RobotHooks::SetRobotRunningHook({});
        RobotHooks::SetCurrentRunHook({});
        RobotHooks::SetRoomLivingHook({});
    }
    // 停止: the run ends.
    void Stop()
    {
        std::lock_guard lock(mutex_);
        if (run_) run_->End();
        run_.reset();
    }
    // 连接房间: a new run in `room`.
    void Start(std::uint64_t room)
    {
        Stop();
        std::lock_guard lock(mutex_);
        run_ = std::make_shared<RobotRun>(room);
    }
    // The run going on; none after Stop().
    std::shared_ptr<RobotRun> Run() const
    {
        std::lock_guard lock(mutex_);
        return run_;
    }

    std::atomic<bool> living{true};
    std::atomic<int> livingAsks{0};

private:
    mutable std::mutex mutex_;
    std::shared_ptr<RobotRun> run_;
};

// A signing key whose refresh is out until Answer(); fresh from then on.
// While it lives it is where signed requests take their key.
class RefreshedKey {
public:
    explicit RefreshedKey(std::string key) : key_(std::move(key))
    {
        SetWbiMixKeyHook([this](WbiMixKeyDone done) {
            {
                std::lock_guard lock(mutex_);
                if (!refreshed_) return pending_.push_back(std::move(done));
            }
            ++handed_;
            done(key_);
        });
    }
    ~RefreshedKey()
    {
        SetWbiMixKeyHook([key = key_] { return key; });
    }

    bool Refreshed()
    {
        std::lock_guard lock(mutex_);
        return refreshed_;
    }
    bool Waiting()
    {
        std::lock_guard lock(mutex_);
        return !pending_.empty();
    }
    // Keys handed to signers so far.
    int Handed() const { return handed_; }

    void Answer()
    {
        std::vector<WbiMixKeyDone> waiting;
        {
            std::lock_guard lock(mutex_);
            refreshed_ = true;
            waiting.swap(pending_);
        }
        for (auto& done : waiting) {
            ++handed_;
            done(key_);
        }
    }

private:
    const std::string key_;
    std::mutex mutex_;
    std::vector<WbiMixKeyDone> pending_;
    bool refreshed_ = false;
    std::atomic<int> handed_{0};
};
