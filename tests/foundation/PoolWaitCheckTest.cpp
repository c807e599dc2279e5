// The test build's wait check on foundation's own waiting calls: reached on
// a thread of the shared worker pool, each aborts naming the line that made
// the call, not its own.

#include "BlockingDeque.h"
#include "PendingMakersCopy.h"
#include "PoolWaitCheck.h"
#include "RunOnSharedPool.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

using namespace std::chrono_literals;

TEST(PoolWaitCheckTest, WaitsOnTheSharedPoolAbortNamingTheCaller)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    ASSERT_TRUE(PoolWaitCheck::AbortsOnPoolWait()) << "the test main switches the check on";
    // Neither would wait long: the deque holds an item and the answer is
    // already here. The check is on the call, not on the wait.
    const struct {
        const char* name;
        std::function<void()> wait;
    } waits[] = {
        {"BlockingDeque::Pop",
         [] {
             BlockingDeque<int> deque;
             deque.Push(1);
             int item = 0;
             deque.Pop(item);
         }},
        {"PendingMakersCopy::WaitFor",
         [] {
             PendingMakersCopy pending;
             pending.Deliver(MakersCopy{});
             pending.WaitFor(100ms);
         }},
    };
    for (const auto& [name, wait] : waits) {
        SCOPED_TRACE(name);
        EXPECT_DEATH(RunOnSharedPool(wait), std::string(name) +
                                                " waits on a thread of the shared worker pool, called from "
                                                ".*PoolWaitCheckTest.cpp");
    }
}
