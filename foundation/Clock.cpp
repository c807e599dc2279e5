#include "Clock.h"

#include "SystemClock.h"

#include <atomic>

namespace {
std::atomic<Clock*> gInstalled{nullptr};
}

Clock& Clock::Get()
{
    // Never destroyed: threads that run until the process ends, and objects
    // destroyed during exit, still read the time after static destruction.
    static Clock* const systemClock = new SystemClock;
    Clock* installed = gInstalled.load(std::memory_order_acquire);
    return installed ? *installed : *systemClock;
}

void Clock::Install(Clock* clock) { gInstalled.store(clock, std::memory_order_release); }

long long NowMilliseconds()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::Get().Now().time_since_epoch()).count();
}

long long NowMicroseconds()
{
    return std::chrono::duration_cast<std::chrono::microseconds>(Clock::Get().Now().time_since_epoch()).count();
}
