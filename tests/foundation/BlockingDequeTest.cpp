#include "BlockingDeque.h"

#include <gtest/gtest.h>

#include <future>
#include <optional>
#include <thread>
#include <vector>

TEST(BlockingDequeTest, DeliversInOrderAndDrainsAfterStop)
{
    BlockingDeque<std::optional<int>> deque;
    deque.Push(1);
    deque.Push(std::nullopt);  // the owners' wake-up item is delivered like any other
    deque.Push(3);
    deque.Stop();
    deque.Push(4);  // dropped once stopped

    std::optional<int> out = 99;
    ASSERT_TRUE(deque.Pop(out));
    EXPECT_EQ(out, 1);
    ASSERT_TRUE(deque.Pop(out));
    EXPECT_EQ(out, std::nullopt);
    ASSERT_TRUE(deque.Pop(out));
    EXPECT_EQ(out, 3);
    out = 42;
    EXPECT_FALSE(deque.Pop(out));
    EXPECT_EQ(out, 42) << "a failed Pop leaves the output alone";
    EXPECT_FALSE(deque.Pop(out)) << "stopped and empty never blocks";
}

TEST(BlockingDequeTest, StopReleasesBlockedConsumer)
{
    BlockingDeque<int> deque;
    auto consumer = std::async(std::launch::async, [&] {
        int out = 0;
        return deque.Pop(out);
    });
    EXPECT_EQ(consumer.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    deque.Stop();
    EXPECT_FALSE(consumer.get());
}

TEST(BlockingDequeTest, ClearOnStoppedDequeEmptiesIt)
{
    BlockingDeque<int> deque;
    deque.Push(1);
    deque.Push(2);
    deque.Stop();
    deque.Clear();
    int out = 0;
    EXPECT_FALSE(deque.Pop(out));
}

TEST(BlockingDequeTest, ManyProducersOneConsumerLoseNothing)
{
    BlockingDeque<int> deque;
    constexpr int kProducers = 4, kEach = 2000;
    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; ++p)
        producers.emplace_back([&, p] {
            for (int i = 0; i < kEach; ++i) deque.Push(p * kEach + i);
        });
    std::vector<int> lastSeen(kProducers, -1);
    long long sum = 0;
    for (int n = 0; n < kProducers * kEach; ++n) {
        int value = 0;
        ASSERT_TRUE(deque.Pop(value));
        const int producer = value / kEach;
        EXPECT_GT(value, lastSeen[producer]) << "one producer's items keep their order";
        lastSeen[producer] = value;
        sum += value;
    }
    for (auto& t : producers) t.join();
    const long long n = kProducers * kEach;
    EXPECT_EQ(sum, n * (n - 1) / 2);
}
