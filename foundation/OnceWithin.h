#pragma once

// The answer of an asynchronous step, or a stand-in for it once a time limit
// has passed, whichever comes first: the completion runs exactly once. What
// a lookup on the asynchronous client uses instead of waiting for a future:
//
//   auto once = OnceWithin<std::optional<User>>::Create(std::move(done));
//   once->ExpireAfter(10s, [] { LOG_ERROR("..."); return std::optional<User>(); });
//   Request(..., [once](auto answer) { once->Deliver(std::move(answer)); });
//
// The limit runs on Clock::Get() (tests advance a manual clock); at expiry
// the stand-in and the completion run on the shared worker pool, never on
// the clock's thread. Deliver may be called on any thread; a late answer is
// dropped. Owned by shared pointers: the request's completion and the timer
// each hold one.

#include "Clock.h"
#include "Logger.h"
#include "SharedThreadPool.h"

#include <boost/asio/post.hpp>

#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>

template <typename T>
class OnceWithin : public std::enable_shared_from_this<OnceWithin<T>> {
public:
    using Completion = std::function<void(T)>;

    static std::shared_ptr<OnceWithin> Create(Completion completion)
    {
        return std::shared_ptr<OnceWithin>(new OnceWithin(std::move(completion)));
    }

    // Runs the completion with `standIn()` when no answer came within `limit`.
    void ExpireAfter(Clock::Duration limit, std::function<T()> standIn)
    {
        auto timer = Clock::Get().Schedule(limit, [weak = this->weak_from_this(), standIn = std::move(standIn)] {
            // On the clock's thread, which must not be held up: the rest on the pool.
            boost::asio::post(GetSharedThreadPool(), [weak, standIn] {
                const auto self = weak.lock();
                if (!self || self->Done()) return;
                try {
                    self->Deliver(standIn());
                } catch (const std::exception& e) {
                    LOG_ERROR("After a time limit: {}", e.what());
                }
            });
        });
        std::lock_guard lock(mutex_);
        if (completion_)
            timer_ = std::move(timer);
        else
            timer->Cancel();  // answered already
    }

    // Hands the answer to the completion; false (and nothing runs) when it ran already.
    bool Deliver(T answer)
    {
        Completion completion;
        std::shared_ptr<ScheduledCall> timer;
        {
            std::lock_guard lock(mutex_);
            if (!completion_) return false;
            completion = std::move(completion_);
            completion_ = nullptr;
            timer = std::move(timer_);
        }
        if (timer) timer->Cancel();
        completion(std::move(answer));
        return true;
    }

    bool Done() const
    {
        std::lock_guard lock(mutex_);
        return !completion_;
    }

private:
    explicit OnceWithin(Completion completion) : completion_(std::move(completion)) {}

    mutable std::mutex mutex_;  // guards the two below
    Completion completion_;     // empty once it ran
    std::shared_ptr<ScheduledCall> timer_;
};
