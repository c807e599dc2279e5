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
// A flood that stops leaves its last count with no line to carry it: the
// logger's end (Logger::Shutdown, Logger::Drain) writes those counts, each
// with its call site, as the last line held back with the others counted
// after it (88 held back here):
//   -> "JSON 解析错误: INCORRECT_TYPE (87 more like this held back since the last one)"
//
// The second runs on Clock::Get() (tests advance a manual clock). Any thread.

#include "Clock.h"
#include "Logger.h"

#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>

class LogThrottle {
public:
    static constexpr std::chrono::seconds kInterval{1};

    // `file` and `line` name the call site for WriteHeldBack, and `format`
    // stands in for a held-back line whose text was not kept yet; the texts
    // are string literals.
    LogThrottle(LogLevel level, const char* format, const char* file, int line);
    ~LogThrottle();
    LogThrottle(const LogThrottle&) = delete;
    LogThrottle& operator=(const LogThrottle&) = delete;

    // True when a line may be written now; `heldBack` then says how many
    // were held back since the last one written.
    bool Pass(std::uint64_t& heldBack);
    // Keeps the text of a line Pass held back (formatted by the macro, so a
    // held line costs its formatting, never a write); the end's count is
    // written with the last one kept.
    void Hold(std::string text);

    // Writes, for every call site holding lines back, one line with the
    // last line held back and the count, and forgets the counts.
    static void WriteHeldBack();

    // Lets the next line of every throttle through, as if it were the
    // first, and forgets the counts held back so far: a test that looks at
    // the log from here on sees each kind of line once.
    static void ForgetEarlierLines();

private:
    static std::atomic<std::uint64_t> round_;  // raised by ForgetEarlierLines

    const LogLevel level_;
    const char* const format_;
    const char* const file_;
    const int line_;

    std::mutex mutex_;  // guards the five below
    std::uint64_t seenRound_ = 0;
    bool written_ = false;
    Clock::SteadyTime lastWritten_{};
    std::uint64_t heldBack_ = 0;
    std::string lastHeld_;  // the text of the last line held back
};

// LOG_<level> at most once a second for this call site, with the count of
// lines held back appended. The format must be a string literal.
#define LOG_THROTTLED(level, lineFormat, ...)                                                                         \
    do {                                                                                                              \
        static LogThrottle corvalenLogThrottle(level, lineFormat, __FILE__, __LINE__);                                \
        if (std::uint64_t corvalenHeldBack = 0; corvalenLogThrottle.Pass(corvalenHeldBack)) {                         \
            if (corvalenHeldBack == 0)                                                                                \
                CORVALEN_LOG(level, lineFormat __VA_OPT__(, ) __VA_ARGS__);                                           \
            else                                                                                                      \
                CORVALEN_LOG(                                                                                         \
                    level, lineFormat " ({} more like this held back since the last one)" __VA_OPT__(, ) __VA_ARGS__, \
                    corvalenHeldBack);                                                                                \
        } else {                                                                                                      \
            corvalenLogThrottle.Hold(::fmt::format(lineFormat __VA_OPT__(, ) __VA_ARGS__));                           \
        }                                                                                                             \
    } while (false)
