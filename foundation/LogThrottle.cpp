#include "LogThrottle.h"

#include <algorithm>
#include <string>
#include <vector>

namespace {

// The throttles of the call sites reached so far. Never destroyed: a
// throttle of static storage may go after it.
struct Registry {
    std::mutex mutex;
    std::vector<LogThrottle*> throttles;
};

Registry& Throttles()
{
    static Registry* registry = new Registry;
    return *registry;
}

}  // namespace

std::atomic<std::uint64_t> LogThrottle::round_{0};

LogThrottle::LogThrottle(LogLevel level, const char* format, const char* file, int line)
    : level_(level),
      format_(format),
      file_(file),
      line_(line)
{
    Registry& registry = Throttles();
    std::lock_guard lock(registry.mutex);
    registry.throttles.push_back(this);
}

LogThrottle::~LogThrottle()
{
    Registry& registry = Throttles();
    std::lock_guard lock(registry.mutex);
    std::erase(registry.throttles, this);
}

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
    lastHeld_.clear();
    return true;
}

void LogThrottle::Hold(std::string text)
{
    std::lock_guard lock(mutex_);
    lastHeld_ = std::move(text);
}

void LogThrottle::WriteHeldBack()
{
    struct Held {
        LogLevel level;
        std::string text;
        const char* file;
        int line;
        std::uint64_t count;
    };
    std::vector<Held> held;
    const std::uint64_t round = round_.load(std::memory_order_acquire);
    {
        Registry& registry = Throttles();
        std::lock_guard lock(registry.mutex);
        for (LogThrottle* throttle : registry.throttles) {
            std::lock_guard throttleLock(throttle->mutex_);
            if (throttle->seenRound_ != round || throttle->heldBack_ == 0) continue;
            // The last line held back is one of the count: written as itself,
            // with the others counted after it, as a line let through is.
            if (throttle->lastHeld_.empty())
                held.push_back(
                    {throttle->level_, throttle->format_, throttle->file_, throttle->line_, throttle->heldBack_});
            else
                held.push_back({throttle->level_, std::move(throttle->lastHeld_), throttle->file_, throttle->line_,
                                throttle->heldBack_ - 1});
            throttle->heldBack_ = 0;
            throttle->lastHeld_.clear();
        }
    }
    // Written outside the locks: a sink may be slow.
    for (const Held& h : held) {
        const spdlog::source_loc where{h.file, h.line, ""};
        if (h.count == 0)
            Logger::Get().log(where, Logger::ToSpdlog(h.level), "{}", h.text);
        else
            Logger::Get().log(where, Logger::ToSpdlog(h.level), "{} ({} more like this held back since the last one)",
                              h.text, h.count);
    }
}

void LogThrottle::ForgetEarlierLines() { round_.fetch_add(1, std::memory_order_acq_rel); }
