#pragma once

#include "Clock.h"

// The real clock; scheduled calls run on IoManager's shared I/O thread.
class SystemClock final : public Clock {
public:
    SystemTime Now() const override { return std::chrono::system_clock::now(); }
    SteadyTime SteadyNow() const override { return std::chrono::steady_clock::now(); }
    std::shared_ptr<ScheduledCall> Schedule(Duration delay, std::function<void()> call) override;
};
