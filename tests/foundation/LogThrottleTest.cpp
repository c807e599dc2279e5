// A throttled call site under four threads at once, and the count a flood
// that stopped leaves behind, written at the logger's end with the last line.

#include "LogCapture.h"
#include "LogThrottle.h"
#include "ManualClock.h"
#include "ScopedClock.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <regex>
#include <thread>
#include <vector>

namespace {

void BadMessage(int i) { LOG_THROTTLED(LogLevel::Error, "bad message {}", i); }

TEST(LogThrottleTest, AFloodThatStopsHasItsCountWrittenAtTheEnd)
{
    ManualClock clock;  // still: the whole flood falls within one second
    ScopedClock installed{clock};
    LogCapture log;
    constexpr int kThreads = 4;
    constexpr int kEach = 2000;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([] {
            for (int i = 0; i < kEach; ++i) BadMessage(i);
        });
    for (auto& thread : threads) thread.join();
    ASSERT_EQ(log.Lines().size(), 1u) << log.Dump();

    // Nothing like it comes again: the count is written when the log ends
    // as the last line held back with the others counted after it, every
    // line counted once, and only once.
    LogThrottle::WriteHeldBack();
    LogThrottle::WriteHeldBack();
    const auto lines = log.Lines();
    ASSERT_EQ(lines.size(), 2u) << log.Dump();
    EXPECT_EQ(lines[1].level, LogLevel::Error);
    EXPECT_TRUE(std::regex_match(
        lines[1].text, std::regex(fmt::format(R"(bad message \d+ \({} more like this held back since the last one\))",
                                              kThreads * kEach - 2))))
        << lines[1].text;
    EXPECT_NE(lines[1].formatted.find("[LogThrottleTest.cpp:"), std::string::npos) << lines[1].formatted;

    // A line let through after the end's count does not count those again.
    clock.Advance(LogThrottle::kInterval);
    BadMessage(0);
    EXPECT_EQ(log.Count(LogLevel::Error, "bad message 0"), 2) << log.Dump();
}

}  // namespace
