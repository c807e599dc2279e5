#include "LockedContainer.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

TEST(LockedContainerTest, SequenceOperations)
{
    LockedContainer<std::vector<std::string>> items;
    items.AddRange(std::vector<std::string>{});
    EXPECT_TRUE(items.IsEmpty());
    items.AddRange(std::vector<std::string>{"a", "b"});
    items.PushBack("c");
    EXPECT_EQ(items.Size(), 3u);
    EXPECT_EQ(items.Snapshot(), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(items.TakeAll(), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_TRUE(items.TakeAll().empty());
    EXPECT_TRUE(items.IsEmpty());
}

TEST(LockedContainerTest, MapUpdateCreatesAndSetInsertReports)
{
    LockedContainer<std::unordered_map<std::string, std::unordered_map<std::string, unsigned>>> thanks;
    thanks.Update("sender", [](auto& gifts) { gifts["flower"] += 2; });
    thanks.Update("sender", [](auto& gifts) { gifts["flower"] += 3; });
    EXPECT_EQ(thanks.Snapshot().at("sender").at("flower"), 5u);

    LockedContainer<std::unordered_set<std::uint64_t>> uids;
    EXPECT_TRUE(uids.Insert(5000000000ULL));
    EXPECT_FALSE(uids.Insert(5000000000ULL));
    uids.Clear();
    EXPECT_EQ(uids.Size(), 0u);
}

TEST(LockedContainerTest, RangesFromThreadsStayTogether)
{
    LockedContainer<std::vector<int>> items;
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            for (int r = 0; r < 100; ++r) items.AddRange(std::vector<int>{t, t, t, t});
        });
    for (auto& thread : threads) thread.join();
    const auto all = items.TakeAll();
    ASSERT_EQ(all.size(), 8u * 100 * 4);
    for (std::size_t i = 0; i < all.size(); i += 4)
        EXPECT_TRUE(all[i] == all[i + 1] && all[i] == all[i + 2] && all[i] == all[i + 3]);
}

TEST(LockedContainerTest, ThrowingCallbackReleasesLockAndKeepsChanges)
{
    LockedContainer<std::unordered_map<std::string, int>> map;
    EXPECT_THROW(map.Update("k",
                            [](int& value) {
                                value = 7;
                                throw std::runtime_error("boom");
                            }),
                 std::runtime_error);
    EXPECT_EQ(map.Snapshot().at("k"), 7);
    EXPECT_THROW(map.Update("k", std::function<void(int&)>()), std::bad_function_call);
}
