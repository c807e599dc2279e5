#pragma once

// The program's clock seam. Code that reads the time or waits for minutes or
// hours goes through Clock::Get(), so tests can swap in a ManualClock and
// move time forward without sleeping.

#include <chrono>
#include <functional>
#include <memory>

// A call scheduled with Clock::Schedule; Cancel() keeps it from running.
class ScheduledCall {
public:
    virtual ~ScheduledCall() = default;
    virtual void Cancel() = 0;
};

class Clock {
public:
    using SystemTime = std::chrono::system_clock::time_point;
    using SteadyTime = std::chrono::steady_clock::time_point;
    using Duration = std::chrono::steady_clock::duration;

    virtual ~Clock() = default;

    virtual SystemTime Now() const = 0;
    virtual SteadyTime SteadyNow() const = 0;
    // Runs `call` once after `delay`. The system clock runs it on the shared
    // I/O thread; a manual clock runs it inside Advance(). Calls must not block.
    virtual std::shared_ptr<ScheduledCall> Schedule(Duration delay, std::function<void()> call) = 0;

    // The clock in use: the system clock unless a test installed another.
    static Clock& Get();
    // Installs `clock` (not owned); nullptr restores the system clock.
    static void Install(Clock* clock);
};

// Milliseconds and microseconds since 1970 of the clock in use.
long long NowMilliseconds();
long long NowMicroseconds();
