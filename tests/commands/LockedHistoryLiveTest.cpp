// The live path while another program holds the history database's write
// lock: messages, sign-ins and first-time gift senders through the real
// parsing pool.

#include "BiliLiveCommandDanmu.h"
#include "BilibiliConfig.h"
#include "CommandRegistry.h"
#include "CommandTestSupport.h"
#include "Config.h"
#include "DataBase.h"
#include "GiftCommandTestSupport.h"
#include "HeldWriteLock.h"
#include "ProcessingMessageThreadPool.h"
#include "StandInPlatform.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <map>
#include <thread>

namespace {

using namespace std::chrono_literals;
using Kind = BiliApiUtil::LiveCommand;

std::string DanmakuMessage(std::uint64_t uid, const std::string& name, const std::string& text)
{
    return nlohmann::json{{"cmd", "DANMU_MSG"}, {"info", {nlohmann::json::array(), text, {uid, name}, 0, 0, 0, 0, 0}}}
        .dump();
}

std::string GiftMessage(std::uint64_t uid, const std::string& name, const std::string& face)
{
    const nlohmann::json data = {{"uid", uid},           {"uname", name},   {"guard_level", 0},
                                 {"face", face},         {"num", 1},        {"price", 100},
                                 {"giftName", "小花花"}, {"giftId", 31036}, {"gift_info", {{"gif", ""}}},
                                 {"blind_gift", nullptr}};
    return nlohmann::json{{"cmd", "SEND_GIFT"}, {"data", data}}.dump();
}

class LockedHistoryLiveTest : public CommandTest {
protected:
    void SetUp() override
    {
        CommandTest::SetUp();
        RegisterLiveCommands();
        Config::GetInstance().SetCanSignIn(true);
    }
    void TearDown() override
    {
        GiftTest::SettleLookups();
        Config::GetInstance().SetCanSignIn(false);
        CommandTest::TearDown();
    }
};

// Every sign-in is told the day that is then stored, and every first-time
// sender's avatar is stored, while no live message is dropped: the lock
// holds up the history rows only, never the parsing pool.
TEST_F(LockedHistoryLiveTest, NoMessageIsDroppedAndEverySignInIsStoredWithTheDayItWasTold)
{
    StandInPlatform platform;
    constexpr int kSenders = 8;
    for (int i = 0; i < kSenders; ++i)
        platform.Route("GET", fmt::format("/face/{}.png", i), StandInHttpServer::Reply{.body = "PNG face"});
    // Four days in a row up to yesterday: today is the fifth.
    const User regular = Viewer(7, "老观众");
    SetLocalNow(2026, 4, 14);
    ASSERT_TRUE(DataBase::GetInstance().UpsertSignInUser(regular, 4));
    ASSERT_TRUE(DataBase::FlushPending());
    SetLocalNow(2026, 4, 15);

    // The messages: 3,000 a second for 4.5 s, more than the parsing queue
    // holds should the pool stall for the lock; sign-ins (the regular twice)
    // and first-time senders among them.
    std::vector<std::pair<User, int>> signIns;  // the sign-in's viewer, and the message it comes with
    for (int i = 0; i < 20; ++i) signIns.emplace_back(Viewer(100 + i, fmt::format("观众{}", i)), 250 + 500 * i);
    signIns.emplace_back(regular, 400);
    signIns.emplace_back(regular, 4400);
    constexpr int kMessages = 13500;
    constexpr auto kTick = std::chrono::nanoseconds(1'000'000'000 / 3000);

    auto& parsing = ProcessingMessageThreadPool::GetInstance();
    const std::uint64_t droppedBefore = parsing.DroppedCount();
    HeldWriteLock held(DataBase::kFileName, GiftTest::kHistoryKey);
    auto next = std::chrono::steady_clock::now();
    int gifts = 0;
    for (int n = 0; n < kMessages; ++n) {
        std::string text = DanmakuMessage(1000 + n % 50, "路人", fmt::format("弹幕 {}", n));
        Kind kind = Kind::Danmu;
        for (const auto& [viewer, at] : signIns)
            if (at == n) text = DanmakuMessage(viewer.GetUid(), viewer.GetUname(), "签到");
        if (n % 1500 == 1000 && gifts < kSenders) {
            text = GiftMessage(200 + gifts, fmt::format("送礼{}", gifts),
                               fmt::format("{}/face/{}.png", platform.BaseUrl(), gifts));
            kind = Kind::SendGift;
            ++gifts;
        }
        parsing.AddTask({kind, std::move(text)});
        std::this_thread::sleep_until(next += kTick);
    }
    EXPECT_TRUE(WaitUntil([&] { return parsing.QueuedCount() == 0; }, 20s)) << parsing.QueuedCount() << " still queued";
    EXPECT_EQ(parsing.DroppedCount() - droppedBefore, 0u) << "messages dropped while the lock was held";
    ASSERT_TRUE(WaitForSpoken(signIns.size()));
    GiftTest::SettleLookups();
    ASSERT_EQ(gifts, kSenders);

    // What each viewer was told.
    const std::vector<Said> spoken = Spoken();
    std::map<std::string, int> told;
    for (const Said& said : spoken) {
        const auto mark = said.text.find("，签到天数:");
        if (mark != std::string::npos)
            told[said.text.substr(0, mark)] = std::stoi(said.text.substr(mark + std::string("，签到天数:").size()));
    }
    EXPECT_EQ(told.size(), 21u);
    EXPECT_EQ(told["老观众"], 5);
    EXPECT_EQ(told["观众0"], 1);
    EXPECT_NE(std::find(spoken.begin(), spoken.end(), Said{"老观众今天已经签到过,5天", 0}), spoken.end());

    // Held back while the lock lasts, all in the file after it.
    const std::string signInRows = fmt::format("SELECT count(*) FROM signInUser_{};\n", roomId_);
    EXPECT_EQ(held.Run(signInRows), "1\n");
    held.Release();
    ASSERT_TRUE(DataBase::FlushPending(30s));
    std::string expected;
    std::map<std::uint64_t, std::pair<std::string, int>> byUid;
    for (const auto& [viewer, at] : signIns) byUid[viewer.GetUid()] = {viewer.GetUname(), told[viewer.GetUname()]};
    for (const auto& [uid, row] : byUid) expected += fmt::format("{}|{}|{}\n", uid, row.first, row.second);
    EXPECT_EQ(held.Run(fmt::format("SELECT signInUserUID, signInUserName, streakDays FROM signInUser_{} "
                                   "ORDER BY signInUserUID;\n",
                                   roomId_)),
              expected);
    EXPECT_EQ(held.Run(fmt::format("SELECT count(*) FROM sendGiftUser_{} WHERE faceBase64 != '';\n", roomId_)),
              fmt::format("{}\n", kSenders));
    EXPECT_EQ(held.Run(fmt::format("SELECT count(*) FROM danmaku_{};\n", roomId_)),
              fmt::format("{}\n", kMessages - kSenders));
}

// A room joined while another program holds the lock, its tables not made
// yet: they wait with the room's rows, a sign-in there is answered
// meanwhile, and once the lock goes every row of the room is in the file.
TEST_F(LockedHistoryLiveTest, ANewRoomJoinedBehindTheLockStoresEveryRowOnceItGoes)
{
    HeldWriteLock held(DataBase::kFileName, GiftTest::kHistoryKey);
    const std::uint64_t room = roomId_ + 100000;  // no tables yet
    BilibiliConfig::GetInstance().SetRoomId(room);
    ASSERT_TRUE(DataBase::GetInstance().CreateTables());

    constexpr int kMessages = 200;
    auto& parsing = ProcessingMessageThreadPool::GetInstance();
    for (int n = 0; n < kMessages; ++n)
        parsing.AddTask({Kind::Danmu, n == kMessages / 2
                                          ? DanmakuMessage(55, "新观众", "签到")
                                          : DanmakuMessage(1000 + n % 10, "路人", fmt::format("弹幕 {}", n))});
    ASSERT_TRUE(WaitForSpoken(1));
    const std::vector<Said> spoken = Spoken();
    ASSERT_EQ(spoken.size(), 1u);
    EXPECT_EQ(spoken[0].text, "新观众，签到天数:1");
    EXPECT_EQ(held.Run(fmt::format("SELECT count(*) FROM sqlite_master WHERE name = 'danmaku_{}';\n", room)), "0\n");

    held.Release();
    ASSERT_TRUE(DataBase::FlushPending(30s));
    EXPECT_EQ(held.Run(fmt::format("SELECT count(*) FROM danmaku_{};\n", room)), fmt::format("{}\n", kMessages));
    EXPECT_EQ(held.Run(fmt::format("SELECT signInUserUID, streakDays FROM signInUser_{};\n", room)), "55|1\n");
}

// A quit behind the lock loses the sign-ins' rows, and its line tells the
// viewers who were told their day from those who were not: an answer still
// queued when the robot stopped was never sent.
TEST_F(LockedHistoryLiveTest, AQuitBehindTheLockCountsOnlySentAnswersAsAnswered)
{
    ASSERT_TRUE(DataBase::FlushPending());
    PacedQueue queue;
    HeldWriteLock held(DataBase::kFileName, GiftTest::kHistoryKey);
    BiliLiveCommandDanmu::HandleSignIn("签到", Viewer(301, "甲"));
    ASSERT_TRUE(WaitUntil([&] { return queue.Sent().size() == 1; }, 5s));  // its gap holds the next one
    BiliLiveCommandDanmu::HandleSignIn("签到", Viewer(302, "乙"));
    queue.Queue().Clear();  // the robot's stop

    const LogCapture log;
    EXPECT_FALSE(DataBase::FlushPending(300ms));
    EXPECT_EQ(log.CountContaining(LogLevel::Error,
                                  "2 rows still wait, lost if the process ends now; 1 of them are sign-ins already "
                                  "answered to their viewers, whose streaks are not stored; 1 of them are sign-ins "
                                  "whose answers were not sent, nor their streaks stored"),
              1)
        << log.Dump();
    ASSERT_EQ(queue.Sent().size(), 1u);
    EXPECT_EQ(queue.Sent()[0].text, "甲，签到天数:1");
    held.Release();
    ASSERT_TRUE(DataBase::FlushPending(30s));
}

}  // namespace
