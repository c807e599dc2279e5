// The room's guard list keeping itself current against the stand-in
// platform, on a manual clock: a fetch per room or owner, none while the
// owner is unknown, a late answer for another room dropped, and a failed
// fetch tried again no sooner than a minute later; no worker of the shared
// pool waits for a page.

#include "BiliGuardList.h"
#include "BilibiliConfig.h"
#include "LogCapture.h"
#include "ManualClock.h"
#include "PoolBarrier.h"
#include "ScopedClock.h"
#include "SharedThreadPool.h"
#include "StandInPlatform.h"
#include "WaitUntil.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>

using nlohmann::json;
using namespace std::chrono_literals;

namespace {

constexpr const char* kPath = "/xlive/app-room/v2/guardTab/topListNew";
constexpr const char* kFetching = "Fetching the guard list of room";

StandInHttpServer::Reply OneGuard(std::uint64_t uid, const std::string& name, int level)
{
    const json guard = {{"uinfo", {{"uid", uid}, {"base", {{"name", name}}}, {"medal", {{"guard_level", level}}}}}};
    return StandInPlatform::Json(
        {{"code", 0}, {"data", {{"list", {guard}}, {"top3", json::array()}, {"info", {{"num", 1}}}}}});
}

void SetOwner(std::uint64_t uid)
{
    BilibiliConfig::GetInstance().HandleRoomReply(json({{"code", 0}, {"data", {{"uid", uid}}}}).dump());
}

class BiliGuardListTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        list_->Stop();
        SetOwner(0);
        BilibiliConfig::GetInstance().SetRoomId(3);
    }

    // Moves the clock in steps of the check interval, each step's checks run.
    void Advance(std::chrono::seconds by)
    {
        for (auto moved = 0s; moved < by; moved += BiliGuardList::kCheckInterval)
            clock_.Advance(BiliGuardList::kCheckInterval);
    }

    ManualClock clock_;
    ScopedClock installed_{clock_};
    std::shared_ptr<BiliGuardList> list_ = BiliGuardList::Create();
};

TEST_F(BiliGuardListTest, FollowsTheRoomAndItsOwner)
{
    const std::uint64_t first = 51001;
    const std::uint64_t second = 51002;
    StandInPlatform platform;
    platform.Route("GET", kPath, [=](const RecordedRequest& request) {
        if (request.Query("roomid") != std::to_string(first)) return OneGuard(22, "新提督", 2);
        auto reply = OneGuard(11, "旧舰长", 3);
        reply.delay = 1500ms;  // answers after the room changed
        return reply;
    });
    LogCapture log;
    BilibiliConfig::GetInstance().SetRoomId(first);
    SetOwner(0);

    list_->Start();
    Advance(5s);
    EXPECT_EQ(log.CountContaining(LogLevel::Info, kFetching), 0) << "no fetch while the owner is unknown";

    SetOwner(777);
    Advance(1s);
    EXPECT_EQ(log.CountContaining(LogLevel::Info, kFetching), 1);
    BilibiliConfig::GetInstance().SetRoomId(second);
    Advance(1s);
    EXPECT_EQ(log.CountContaining(LogLevel::Info, kFetching), 1) << "one fetch at a time";
    ASSERT_TRUE(WaitUntil([&] {
        return log.CountContaining(LogLevel::Info, "dropped: the room or owner changed") == 1;
    })) << log.Dump();
    EXPECT_TRUE(list_->Guards()->empty()) << "the first room's list is never published";

    Advance(1s);
    ASSERT_TRUE(WaitUntil([&] { return log.Contains(LogLevel::Info, "Fetched 1 BiliGuard entries"); })) << log.Dump();
    const auto guards = list_->Guards();
    ASSERT_EQ(guards->size(), 1u);
    EXPECT_EQ(guards->at(22).GetUname(), "新提督");
    EXPECT_EQ(guards->at(22).GetGuardLevel(), 2u);

    // Nothing changes, nothing is fetched; a new owner is fetched anew.
    Advance(300s);
    EXPECT_EQ(log.CountContaining(LogLevel::Info, kFetching), 2);
    SetOwner(778);
    Advance(1s);
    ASSERT_TRUE(WaitUntil([&] { return log.Count(LogLevel::Info, "Fetched 1 BiliGuard entries") == 2; }));

    std::vector<std::string> asked;
    for (const auto& request : platform.RequestsFor(kPath))
        asked.push_back(request.Query("roomid").value_or("") + "/" + request.Query("ruid").value_or(""));
    EXPECT_EQ(asked, (std::vector<std::string>{std::to_string(first) + "/777", std::to_string(second) + "/777",
                                               std::to_string(second) + "/778"}));
}

TEST_F(BiliGuardListTest, RetriesAFailedFetchAtMostOnceAMinute)
{
    StandInPlatform platform;
    std::atomic<int> asked{0};
    platform.Route("GET", kPath, [&](const RecordedRequest&) {
        if (++asked <= 2) return StandInPlatform::Json({{"code", -352}, {"message", "busy"}});
        return OneGuard(33, "舰长", 3);
    });
    LogCapture log;
    BilibiliConfig::GetInstance().SetRoomId(51003);
    SetOwner(777);
    const auto failures = [&] { return log.CountContaining(LogLevel::Warning, "Guard list of room 51003 incomplete"); };

    list_->Start();
    ASSERT_TRUE(WaitUntil([&] { return failures() == 1; })) << log.Dump();
    Advance(59s);
    EXPECT_EQ(log.CountContaining(LogLevel::Info, kFetching), 1) << "not again within the minute";
    Advance(1s);
    EXPECT_EQ(log.CountContaining(LogLevel::Info, "again after a failure"), 1);
    ASSERT_TRUE(WaitUntil([&] { return failures() == 2; })) << log.Dump();
    EXPECT_TRUE(list_->Guards()->empty());

    Advance(59s);
    EXPECT_EQ(log.CountContaining(LogLevel::Info, kFetching), 2);
    Advance(1s);
    ASSERT_TRUE(WaitUntil([&] { return list_->Guards()->contains(33); })) << log.Dump();
    Advance(600s);
    EXPECT_EQ(log.CountContaining(LogLevel::Info, kFetching), 3) << "a complete list is not fetched again";
    EXPECT_EQ(platform.RequestsFor(kPath).size(), 3u);
}

// A page that never answers holds no worker of the shared pool (the live
// messages' pool): all four are free together while it hangs, and the
// fetch's time limit ends it as a failure.
TEST_F(BiliGuardListTest, AStalledFetchHoldsNoWorker)
{
    StandInPlatform platform;
    platform.Route("GET", kPath, StandInHttpServer::Reply{.stall = true});
    LogCapture log;
    BilibiliConfig::GetInstance().SetRoomId(51004);
    SetOwner(777);

    list_->Start();
    ASSERT_TRUE(platform.WaitForRequests(1, 5s));
    EXPECT_TRUE(WaitBehindPool(GetSharedThreadPool(), 4, 2s)) << "a worker waits for the guard list";
    Advance(180s);
    ASSERT_TRUE(WaitUntil([&] {
        return log.CountContaining(LogLevel::Warning, "Guard list of room 51004 incomplete") == 1;
    })) << log.Dump();
}

}  // namespace
