#include "LogThrottle.h"

std::atomic<std::uint64_t> LogThrottle::round_{0};

bool LogThrottle::Pass(std::uint64_t& heldBack)
{
    const auto now = Clock::Get().SteadyNow();
    const std::uint64_t round = round_.load(std::memory_order_acquire);
    std::lock_guard lock(mutex_);
    if (round != seenRound_) {
        seenRound_ = round;
        written_ = false;
        heldBack_ = 0;
    }
    // A clock that went back (a test's clock replaced) counts as a second gone.
    if (written_ && now >= lastWritten_ && now - lastWritten_ < kInterval) {
        ++heldBack_;
        return false;
    }
    written_ = true;
    lastWritten_ = now;
    heldBack = heldBack_;
    heldBack_ = 0;
    return true;
}

void LogThrottle::ForgetEarlierLines() { round_.fetch_add(1, std::memory_order_acq_rel); }
