#include "IoManager.h"
#include "LogCapture.h"
#include "SharedThreadPool.h"
#include "WaitUntil.h"

#include <gtest/gtest.h>
#include <boost/asio/post.hpp>

#include <atomic>
#include <future>
#include <set>
#include <thread>

using namespace std::chrono_literals;

TEST(IoManagerTest, HandlerThrowingIsLoggedAndQueuedWorkStillRuns)
{
    LogCapture log;
    IoManager manager(1ms);
    std::promise<void> after;
    boost::asio::post(manager.GetIoContext(), [] { throw std::runtime_error("handler failed"); });
    boost::asio::post(manager.GetIoContext(), [&] { after.set_value(); });
    ASSERT_EQ(after.get_future().wait_for(5s), std::future_status::ready);
    EXPECT_TRUE(log.Contains(LogLevel::Error, "IoManager unexpected exception: handler failed"));
    EXPECT_TRUE(log.Contains(LogLevel::Warning, "IoManager restarting io_context (failure #1)..."));
}

TEST(IoManagerTest, StoppedContextRestartsAndTenthFailureEndsTheThread)
{
    LogCapture log;
    {
        IoManager manager(1ms);
        for (int i = 1; i <= 10; ++i) {
            // Stop the context while running; each stop is one failure.
            boost::asio::post(manager.GetIoContext(), [&] { manager.GetIoContext().stop(); });
            if (i < 10) {
                ASSERT_TRUE(WaitUntil([&] {
                    return log.Contains(LogLevel::Warning,
                                        "IoManager restarting io_context (failure #" + std::to_string(i) + ")...");
                })) << log.Dump();
            }
        }
        ASSERT_TRUE(WaitUntil([&] { return log.Contains(LogLevel::Info, "IoManager thread exited"); })) << log.Dump();
        EXPECT_EQ(log.Count(LogLevel::Warning, "IoManager io_context::run() returned unexpectedly, restarting..."), 10);
        EXPECT_TRUE(log.Contains(LogLevel::Error, "IoManager exceeded 10 consecutive failures, giving up"));
    }
    EXPECT_TRUE(log.Contains(LogLevel::Info, "IoManager destroyed"));
}

TEST(IoManagerTest, DestroyingWhileRunningLogsOnlyExitAndDestroyed)
{
    LogCapture log;
    {
        IoManager manager;
        std::promise<void> ran;
        boost::asio::post(manager.GetIoContext(), [&] { ran.set_value(); });
        ran.get_future().wait();
    }
    const auto lines = log.Lines();
    ASSERT_EQ(lines.size(), 2u) << log.Dump();
    EXPECT_EQ(lines[0].text, "IoManager thread exited");
    EXPECT_EQ(lines[1].text, "IoManager destroyed");
}

TEST(IoManagerTest, SingletonsAreCreatedOnceAcrossThreads)
{
    std::vector<std::thread> threads;
    std::set<void*> managers, pools;
    std::mutex mutex;
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&] {
            void* m = &IoManager::GetInstance();
            void* p = &GetSharedThreadPool();
            std::lock_guard lock(mutex);
            managers.insert(m);
            pools.insert(p);
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(managers.size(), 1u);
    EXPECT_EQ(pools.size(), 1u);
}

TEST(IoManagerTest, SharedPoolRunsTasksOnFourThreads)
{
    std::mutex mutex;
    std::set<std::thread::id> seen;
    std::atomic<int> done{0};
    std::atomic<int> inside{0};
    for (int i = 0; i < 4; ++i)
        boost::asio::post(GetSharedThreadPool(), [&] {
            ++inside;
            // All four run at once: each waits until the others have started.
            WaitUntil([&] { return inside.load() >= 4; }, 5s);
            {
                std::lock_guard lock(mutex);
                seen.insert(std::this_thread::get_id());
            }
            // Last touch of the test's stack: once all four counted, the test may return.
            ++done;
        });
    ASSERT_TRUE(WaitUntil([&] { return done.load() == 4; }));
    EXPECT_EQ(seen.size(), 4u);
}
