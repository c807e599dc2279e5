#include "Hook.h"
#include "HookList.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

TEST(HookTest, EmptyHookCallsNothingAndGivesTheDefault)
{
    Hook<void(int)> sink;
    Hook<std::string(int)> source;
    EXPECT_FALSE(sink.Call(1));
    EXPECT_FALSE(source.Call(1).has_value());
    EXPECT_EQ(source.CallOr("fallback", 1), "fallback");

    int seen = 0;
    sink.Set([&](int value) { seen = value; });
    source.Set([](int value) { return std::to_string(value); });
    EXPECT_TRUE(sink.Call(7));
    EXPECT_EQ(seen, 7);
    EXPECT_EQ(source.Call(8), "8");
    EXPECT_EQ(source.CallOr("fallback", 9), "9");

    // A copy taken for a batch of calls keeps the function it was taken from.
    const auto batch = source.Get();
    source.Set([](int) { return std::string("replaced"); });
    EXPECT_EQ(batch(5), "5");

    // Setting an empty function clears, like Clear().
    sink.Set(nullptr);
    source.Clear();
    EXPECT_FALSE(sink.IsSet());
    EXPECT_FALSE(sink.Call(1));
    EXPECT_EQ(source.CallOr("fallback", 1), "fallback");
    EXPECT_FALSE(source.Get());
}

// Flags its own end, so a test sees when the closure holding it is destroyed.
struct EndFlag {
    explicit EndFlag(bool& ended) : ended(ended) {}
    ~EndFlag() { ended = true; }
    bool& ended;
};

// The call runs outside the lock on its own copy: a hook that replaces or
// clears itself neither deadlocks nor destroys the closure it is running in.
TEST(HookTest, HookMayReplaceOrClearItselfWhileRunning)
{
    for (const bool clear : {false, true}) {
        SCOPED_TRACE(clear ? "clears itself" : "replaces itself");
        Hook<int()> hook;
        bool ended = false;
        auto flag = std::make_shared<EndFlag>(ended);
        hook.Set([&hook, flag, clear] {
            if (clear)
                hook.Clear();
            else
                hook.Set([] { return 0; });
            return flag->ended ? -1 : 42;  // -1: this closure was already destroyed
        });
        flag.reset();
        EXPECT_EQ(hook.Call(), 42);
        EXPECT_TRUE(ended) << "the old closure is released once its call ends";
        EXPECT_EQ(hook.Call(), clear ? std::nullopt : std::optional(0));
    }
}

TEST(HookListTest, CallsEachInOrderAndAddsDuringACallTakeEffectNextTime)
{
    HookList<void(std::vector<std::string>&)> list;
    std::vector<std::string> calls;
    list.Call(calls);  // empty: nothing
    EXPECT_TRUE(calls.empty());

    list.Add([](std::vector<std::string>& out) { out.push_back("first"); });
    list.Add(nullptr);  // not added
    list.Add([&list](std::vector<std::string>& out) {
        out.push_back("second");
        list.Add([](std::vector<std::string>& later) { later.push_back("added"); });
    });
    list.Call(calls);
    EXPECT_EQ(calls, (std::vector<std::string>{"first", "second"}));

    calls.clear();
    list.Call(calls);
    EXPECT_EQ(calls, (std::vector<std::string>{"first", "second", "added"}));

    list.Clear();
    calls.clear();
    list.Call(calls);
    EXPECT_TRUE(calls.empty());
}

}  // namespace
