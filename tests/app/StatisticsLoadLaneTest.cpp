// The statistics loads' lane: loads of one slot that a newer one replaced
// before they started are dropped, other slots are untouched, and no more
// than the lane's threads run at once.

#include "StatisticsLoadLane.h"

#include "WaitUntil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <mutex>
#include <string>
#include <vector>

namespace {

// What ran on the lane, in order.
class Journal {
public:
    void Note(const std::string& event)
    {
        std::lock_guard lock(mutex_);
        events_.push_back(event);
    }
    std::vector<std::string> Events()
    {
        std::lock_guard lock(mutex_);
        return events_;
    }

private:
    std::mutex mutex_;
    std::vector<std::string> events_;
};

}  // namespace

TEST(StatisticsLoadLaneTest, SupersededLoadsAreDroppedBeforeTheyStart)
{
    Journal journal;
    std::promise<void> release;
    const std::shared_future<void> released = release.get_future().share();
    std::atomic<int> running{0};
    std::atomic<int> mostAtOnce{0};
    std::atomic<int> holding{0};
    {
        StatisticsLoadLane lane;
        // Every thread of the lane held by a load of a slot of its own.
        for (std::size_t i = 0; i < StatisticsLoadLane::kThreads; ++i)
            lane.Post(
                100 + static_cast<int>(i),
                [&](std::uint64_t) {
                    ++holding;
                    released.wait();
                },
                [] {});
        ASSERT_TRUE(WaitUntil([&] { return holding == static_cast<int>(StatisticsLoadLane::kThreads); }));

        const auto load = [&](int slot, const std::string& name) {
            lane.Post(
                slot,
                [&, slot, name](std::uint64_t ticket) {
                    const int now = ++running;
                    for (int most = mostAtOnce; now > most && !mostAtOnce.compare_exchange_weak(most, now);) {}
                    journal.Note(name + " ran " + (lane.IsNewest(slot, ticket) ? "newest" : "old"));
                    --running;
                },
                [&, name] { journal.Note(name + " dropped"); });
        };
        load(1, "ranking A");
        load(2, "totals A");
        load(1, "ranking B");
        load(1, "ranking C");
        load(3, "danmaku");
        release.set_value();
        ASSERT_TRUE(WaitUntil([&] { return journal.Events().size() == 5; }));
    }
    std::vector<std::string> events = journal.Events();
    std::sort(events.begin(), events.end());
    EXPECT_EQ(events, (std::vector<std::string>{"danmaku ran newest", "ranking A dropped", "ranking B dropped",
                                                "ranking C ran newest", "totals A ran newest"}));
    EXPECT_LE(mostAtOnce.load(), static_cast<int>(StatisticsLoadLane::kThreads));
}

// A load running when a newer one of its slot is posted learns it is no
// longer the newest (its answer is then left undelivered); the lane's end
// waits for it.
TEST(StatisticsLoadLaneTest, RunningLoadLearnsItWasSuperseded)
{
    std::promise<void> inside;
    std::promise<void> release;
    std::atomic<bool> newestAtEnd{true};
    std::atomic<bool> finished{false};
    {
        StatisticsLoadLane lane;
        lane.Post(
            1,
            [&](std::uint64_t ticket) {
                inside.set_value();
                release.get_future().wait();
                newestAtEnd = lane.IsNewest(1, ticket);
                finished = true;
            },
            [] {});
        inside.get_future().wait();
        lane.Post(
            1, [](std::uint64_t) {}, [] {});
        release.set_value();
    }
    EXPECT_TRUE(finished);
    EXPECT_FALSE(newestAtEnd);
}
