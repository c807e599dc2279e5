#include "ManualClock.h"

#include <atomic>

class ManualClock::Call final : public ScheduledCall {
public:
    explicit Call(std::function<void()> call) : call_(std::move(call)) {}
    void Cancel() override { cancelled_ = true; }
    void Run()
    {
        if (!cancelled_) call_();
    }

private:
    std::function<void()> call_;
    std::atomic<bool> cancelled_{false};
};

ManualClock::ManualClock() : systemNow_(std::chrono::system_clock::now()), steadyNow_(std::chrono::steady_clock::now())
{
}

Clock::SystemTime ManualClock::Now() const
{
    std::lock_guard lock(mutex_);
    return systemNow_;
}

Clock::SteadyTime ManualClock::SteadyNow() const
{
    std::lock_guard lock(mutex_);
    return steadyNow_;
}

std::shared_ptr<ScheduledCall> ManualClock::Schedule(Duration delay, std::function<void()> call)
{
    auto scheduled = std::make_shared<Call>(std::move(call));
    std::lock_guard lock(mutex_);
    pending_.emplace(steadyNow_ + delay, scheduled);
    return scheduled;
}

void ManualClock::Advance(Duration by)
{
    SteadyTime target;
    {
        std::lock_guard lock(mutex_);
        target = steadyNow_ + by;
    }
    for (;;) {
        std::shared_ptr<Call> due;
        {
            std::lock_guard lock(mutex_);
            auto first = pending_.begin();
            if (first == pending_.end() || first->first > target) {
                systemNow_ += std::chrono::duration_cast<std::chrono::system_clock::duration>(target - steadyNow_);
                steadyNow_ = target;
                return;
            }
            // Time moves to the call's deadline before it runs.
            systemNow_ += std::chrono::duration_cast<std::chrono::system_clock::duration>(first->first - steadyNow_);
            steadyNow_ = first->first;
            due = first->second;
            pending_.erase(first);
        }
        due->Run();
    }
}

void ManualClock::SetNow(SystemTime now)
{
    std::lock_guard lock(mutex_);
    systemNow_ = now;
}

std::size_t ManualClock::PendingCalls() const
{
    std::lock_guard lock(mutex_);
    return pending_.size();
}
