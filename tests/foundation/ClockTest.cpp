#include "ManualClock.h"
#include "ScopedClock.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <future>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

TEST(ClockTest, ManualClockRunsDueCallsInTimeOrder)
{
    ManualClock clock;
    const ScopedClock installed(clock);
    const auto start = Clock::Get().Now();
    std::vector<int> order;
    auto late = Clock::Get().Schedule(2h, [&] { order.push_back(2); });
    Clock::Get().Schedule(1h, [&] {
        order.push_back(1);
        // A call scheduled from a call runs within the same advance when due.
        Clock::Get().Schedule(30min, [&] { order.push_back(15); });
    });
    auto cancelled = Clock::Get().Schedule(90min, [&] { order.push_back(-1); });
    cancelled->Cancel();

    clock.Advance(59min);
    EXPECT_TRUE(order.empty());
    clock.Advance(2h);
    EXPECT_EQ(order, (std::vector<int>{1, 15, 2}));
    EXPECT_EQ(Clock::Get().Now() - start, 179min);
    EXPECT_EQ(clock.PendingCalls(), 0u);
}

TEST(ClockTest, SystemClockRunsScheduledCallOnIoThread)
{
    std::promise<std::thread::id> ran;
    Clock::Get().Schedule(10ms, [&] { ran.set_value(std::this_thread::get_id()); });
    auto future = ran.get_future();
    ASSERT_EQ(future.wait_for(5s), std::future_status::ready);
    EXPECT_TRUE(future.get() != std::this_thread::get_id());

    bool cancelledRan = false;
    auto call = Clock::Get().Schedule(50ms, [&] { cancelledRan = true; });
    call->Cancel();
    std::promise<void> later;
    Clock::Get().Schedule(150ms, [&] { later.set_value(); });
    later.get_future().wait_for(5s);
    EXPECT_FALSE(cancelledRan);
    EXPECT_GT(NowMilliseconds(), 1700000000000LL);
    EXPECT_GT(NowMicroseconds(), 1700000000000000LL);
}

// Threads that run until the process ends (the welcome manager's cleanup)
// still read the time while exit() destroys static objects. The child is a
// fresh run of this program, so the system clock is made inside the test,
// after an object that reads the time when it is destroyed: its destruction
// comes after the clock's.
TEST(ClockDeathTest, SystemClockServesReadersDuringExit)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            struct ReadsTimeWhenDestroyed {
                ~ReadsTimeWhenDestroyed() { (void)Clock::Get().SteadyNow(); }
            };
            static ReadsTimeWhenDestroyed reader;
            (void)Clock::Get().SteadyNow();
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}
