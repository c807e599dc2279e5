#pragma once

// Keeps a log line that outside input can repeat at its own rate (a bad live
// message, a corrupt packet, a heartbeat reply) to at most one a second per
// call site. The first line is written at once; the ones that follow within
// the second are counted, and the next line written after it says how many
// were held back:
//
//   LOG_THROTTLED(LogLevel::Error, "JSON 解析错误: {}", reason);
//   -> "JSON 解析错误: TAPE_ERROR (1523 more like this held back since the last one)"
//
// The second runs on Clock::Get() (tests advance a manual clock). Any thread.

#include "Clock.h"
#include "Logger.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>

class LogThrottle {
public:
    static constexpr std::chrono::seconds kInterval{1};

    // True when a line may be written now; `heldBack` then says how many
    // were held back since the last one written.
    bool Pass(std::uint64_t& heldBack);

    // Lets the next line of every throttle through, as if it were the
    // first, and forgets the counts held back so far: a test that looks at
    // the log from here on sees each kind of line once.
    static void ForgetEarlierLines();

private:
    static std::atomic<std::uint64_t> round_;  // raised by ForgetEarlierLines

    std::mutex mutex_;  // guards the four below
    std::uint64_t seenRound_ = 0;
    bool written_ = false;
    Clock::SteadyTime lastWritten_{};
    std::uint64_t heldBack_ = 0;
};

// LOG_<level> at most once a second for this call site, with the count of
// lines held back appended. The format must be a string literal.
#define LOG_THROTTLED(level, format, ...)                                                                           \
    do {                                                                                                            \
        static LogThrottle corvalenLogThrottle;                                                                     \
        if (std::uint64_t corvalenHeldBack = 0; corvalenLogThrottle.Pass(corvalenHeldBack)) {                       \
            if (corvalenHeldBack == 0)                                                                              \
                CORVALEN_LOG(level, format __VA_OPT__(, ) __VA_ARGS__);                                             \
            else                                                                                                    \
                CORVALEN_LOG(level,                                                                                 \
                             format " ({} more like this held back since the last one)" __VA_OPT__(, ) __VA_ARGS__, \
                             corvalenHeldBack);                                                                     \
        }                                                                                                           \
    } while (false)
