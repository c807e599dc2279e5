#pragma once

// Producer/consumer queue in front of one consumer thread. Items queued
// before Stop() are still delivered; Push() after Stop() drops the item.

#include "PoolWaitCheck.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <limits>
#include <mutex>
#include <source_location>

template <typename T>
class BlockingDeque {
public:
    BlockingDeque() = default;
    BlockingDeque(const BlockingDeque&) = delete;
    BlockingDeque& operator=(const BlockingDeque&) = delete;

    // Queues `item` at the tail unless `most` items wait already; false when
    // it was not queued (full or stopped).
    bool Push(T item, std::size_t most = std::numeric_limits<std::size_t>::max())
    {
        {
            std::lock_guard lock(mutex_);
            if (stopped_ || items_.size() >= most) return false;
            items_.push_back(std::move(item));
        }
        condition_.notify_one();
        return true;
    }

    // Queues `item` ahead of every other.
    void PushFront(T item)
    {
        {
            std::lock_guard lock(mutex_);
            if (stopped_) return;
            items_.push_front(std::move(item));
        }
        condition_.notify_one();
    }

    // Blocks until an item arrives or the deque is stopped; false only when
    // stopped and empty (the output is then left untouched).
    bool Pop(T& out, std::source_location caller = std::source_location::current())
    {
        PoolWaitCheck::Check("BlockingDeque::Pop", caller);
        std::unique_lock lock(mutex_);
        condition_.wait(lock, [this] { return !items_.empty() || stopped_; });
        if (items_.empty()) return false;
        out = std::move(items_.front());
        items_.pop_front();
        return true;
    }

    // The first item when one waits; false at once otherwise.
    bool TryPop(T& out)
    {
        std::lock_guard lock(mutex_);
        if (items_.empty()) return false;
        out = std::move(items_.front());
        items_.pop_front();
        return true;
    }

    // Pop with a deadline: false when none came by `until`, or when stopped
    // and empty. For a consumer whose own timed waits are allowed (it
    // checks its thread itself).
    bool PopUntil(T& out, std::chrono::steady_clock::time_point until)
    {
        std::unique_lock lock(mutex_);
        if (!condition_.wait_until(lock, until, [this] { return !items_.empty() || stopped_; })) return false;
        if (items_.empty()) return false;
        out = std::move(items_.front());
        items_.pop_front();
        return true;
    }

    void Stop()
    {
        {
            std::lock_guard lock(mutex_);
            stopped_ = true;
        }
        condition_.notify_all();
    }

    // Whether Stop() was called; any thread.
    bool IsStopped()
    {
        std::lock_guard lock(mutex_);
        return stopped_;
    }

    void Clear()
    {
        std::deque<T> discarded;
        std::lock_guard lock(mutex_);
        items_.swap(discarded);
    }

private:
    std::mutex mutex_;
    std::condition_variable condition_;
    std::deque<T> items_;
    bool stopped_ = false;
};
