#pragma once

#include "Clock.h"

#include <map>
#include <mutex>

// A clock that only moves when told to. Advance() runs every call that falls
// due, in time order, on the calling thread; calls scheduled by those calls
// run too when they fall within the same advance.
class ManualClock final : public Clock {
public:
    ManualClock();

    SystemTime Now() const override;
    SteadyTime SteadyNow() const override;
    std::shared_ptr<ScheduledCall> Schedule(Duration delay, std::function<void()> call) override;

    void Advance(Duration by);
    void SetNow(SystemTime now);
    std::size_t PendingCalls() const;

private:
    class Call;

    mutable std::mutex mutex_;
    SystemTime systemNow_;
    SteadyTime steadyNow_;
    std::multimap<SteadyTime, std::shared_ptr<Call>> pending_;
};
