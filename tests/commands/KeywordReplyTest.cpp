#include "BiliLiveCommandDanmu.h"
#include "BilibiliConfig.h"
#include "CommandTestSupport.h"
#include "Config.h"
#include "DataBase.h"
#include "GiftCommandTestSupport.h"
#include "LocalCalendar.h"
#include "OlderHistoryFile.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <set>
#include <thread>

namespace {

using namespace std::chrono_literals;

// A room of the history file whose rows cannot be read: its tables are
// there, left by another program in a shape the reads cannot use (the
// sign-ins without their columns, the blind boxes a view of a table that is
// not there), as a damaged file fails a read. A room without tables is none:
// it has no rows.
std::uint64_t UnreadableRoom()
{
    static std::uint64_t room = 7'000'000;
    ++room;
    EXPECT_EQ(RunSqlcipher(DataBase::kFileName, GiftTest::kHistoryKey,
                           fmt::format(".timeout 10000\n"
                                       "CREATE TABLE signInUser_{0} (signInUserUID INTEGER PRIMARY KEY);\n"
                                       "CREATE VIEW blindBox_{0} AS SELECT * FROM blindBoxRows_{0};\n",
                                       room)),
              "");
    return room;
}

class SignInTest : public CommandTest {
protected:
    void SetUp() override
    {
        CommandTest::SetUp();
        Config::GetInstance().SetCanSignIn(true);
    }
    const User alice_ = Viewer(101, "阿丽");
};

TEST_F(SignInTest, CountsDistinctLocalDaysAndNeverRestarts)
{
    SetLocalNow(2026, 4, 15, 23, 59, 59);
    BiliLiveCommandDanmu::HandleSignIn("签到", alice_);
    clock_.Advance(30min);  // 00:29:59 local, the next day
    BiliLiveCommandDanmu::HandleSignIn("签到", alice_);
    BiliLiveCommandDanmu::HandleSignIn("打卡", alice_);
    SetLocalNow(2026, 4, 20, 8);  // after a gap of four days
    BiliLiveCommandDanmu::HandleSignIn("签到", alice_);

    EXPECT_EQ(
        Spoken(),
        (std::vector<Said>{
            {"阿丽，签到天数:1", 0}, {"阿丽，签到天数:2", 0}, {"阿丽今天已经签到过,2天", 0}, {"阿丽，签到天数:3", 0}}));
    const auto record = DataBase::GetInstance().GetSignInUser(alice_);
    EXPECT_EQ(record.streakDays, 3);
    EXPECT_EQ(record.lastSignInTimeStamp, NowMicroseconds());
}

TEST_F(SignInTest, DisabledSignInAnswersAndWritesNothing)
{
    Config::GetInstance().SetCanSignIn(false);
    BiliLiveCommandDanmu::HandleSignIn("签到", alice_);
    Config::GetInstance().SetCanSignIn(true);
    EXPECT_TRUE(Spoken().empty());
    EXPECT_EQ(DataBase::GetInstance().GetSignInUser(alice_).streakDays, 0);
}

TEST_F(SignInTest, AnUnreadableRecordIsNotAFirstSignIn)
{
    BiliLiveCommandDanmu::HandleSignIn("签到", alice_);
    ASSERT_EQ(Spoken().size(), 1u);
    // The record cannot be read.
    BilibiliConfig::GetInstance().SetRoomId(UnreadableRoom());
    SetLocalNow(2026, 4, 16);
    BiliLiveCommandDanmu::HandleSignIn("签到", alice_);
    BilibiliConfig::GetInstance().SetRoomId(roomId_);
    EXPECT_EQ(Spoken().size(), 1u);
    EXPECT_EQ(log_.CountContaining(LogLevel::Error, "Failed to get sign-in user data"), 1);
    EXPECT_EQ(DataBase::GetInstance().GetSignInUser(alice_).streakDays, 1);
}

TEST_F(SignInTest, ADoubleSendCountsOnce)
{
    std::thread first([&] { BiliLiveCommandDanmu::HandleSignIn("签到", alice_); });
    std::thread second([&] { BiliLiveCommandDanmu::HandleSignIn("签到", alice_); });
    first.join();
    second.join();
    const std::multiset<std::string> texts{Spoken()[0].text, Spoken()[1].text};
    EXPECT_EQ(texts, (std::multiset<std::string>{"阿丽，签到天数:1", "阿丽今天已经签到过,1天"}));
    EXPECT_EQ(DataBase::GetInstance().GetSignInUser(alice_).streakDays, 1);
}

class DrawByLotTest : public CommandTest {
protected:
    void SetWords(std::vector<std::string> words)
    {
        Config& config = Config::GetInstance();
        {
            auto lock = config.LockExclusive();
            config.GetDrawByLotWords() = std::move(words);
        }
        config.SetCanDrawByLot(true);
    }
    void TearDown() override
    {
        SetWords({});
        Config::GetInstance().SetCanDrawByLot(false);
        CommandTest::TearDown();
    }
};

TEST_F(DrawByLotTest, AnswersWithTheHeaderAndOneWord)
{
    SetWords({"上上签"});
    BiliLiveCommandDanmu::HandleDrawByLot("抽签", Viewer(7, "小明"));
    EXPECT_EQ(Spoken(), (std::vector<Said>{{"小明 你的抽签结果是:", 0}, {"上上签", 0}}));

    Config::GetInstance().SetCanDrawByLot(false);
    BiliLiveCommandDanmu::HandleDrawByLot("抽签", Viewer(7, "小明"));
    EXPECT_EQ(Spoken().size(), 2u);
}

TEST_F(DrawByLotTest, AnEmptyListSendsNothing)
{
    SetWords({});
    BiliLiveCommandDanmu::HandleDrawByLot("抽签", Viewer(7, "小明"));
    EXPECT_TRUE(Spoken().empty());
    EXPECT_EQ(log_.CountContaining(LogLevel::Warning, "draw-by-lot list is empty"), 1);
}

TEST_F(DrawByLotTest, TwoViewersResultsNeverInterleave)
{
    SetWords({"吉"});
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) {
        threads.emplace_back([i] {
            const User user = Viewer(10 + i, "v" + std::to_string(i));
            for (int n = 0; n < 20; ++n) BiliLiveCommandDanmu::HandleDrawByLot("抽签", user);
        });
    }
    for (auto& thread : threads) thread.join();
    const auto spoken = Spoken();
    ASSERT_EQ(spoken.size(), 8u * 20u * 2u);
    for (std::size_t i = 0; i < spoken.size(); i += 2) {
        EXPECT_TRUE(spoken[i].text.ends_with(" 你的抽签结果是:")) << spoken[i].text;
        EXPECT_EQ(spoken[i + 1].text, "吉");
    }
}

class BlindBoxTest : public CommandTest {
protected:
    // Row stamps of the history database only ever grow within a process, so
    // each test works in a year of its own and records its rows in time order.
    void SetUp() override
    {
        CommandTest::SetUp();
        static int lastYear = 2100;
        year_ = ++lastYear;
        SetLocalNow(year_, 4, 15, 12);
    }
    // One opening: a box of `boxPrice` holding `count` gifts of `giftPrice`,
    // recorded at `when`.
    void Open(const User& sender, std::chrono::system_clock::time_point when, std::int32_t giftPrice,
              std::int32_t boxPrice, std::int32_t count = 1)
    {
        const auto now = clock_.Now();
        clock_.SetNow(when);
        ASSERT_TRUE(DataBase::GetInstance().AddBlindBox("礼物", giftPrice, count, "盲盒", boxPrice, sender));
        ASSERT_TRUE(DataBase::FlushPending());
        clock_.SetNow(now);
    }
    int year_ = 0;
    const User viewer_ = Viewer(55, "观众");
    const User other_ = Viewer(56, "路人");
    const User anchor_ = Viewer(kAnchorUid, "主播");
};

TEST_F(BlindBoxTest, TodayTextsForEachOutcome)
{
    const auto today = &BiliLiveCommandDanmu::HandleTodayBlindBox;
    Open(viewer_, Local(year_, 4, 14, 23, 59, 59), 9000, 1000);  // yesterday: never counted
    today("今日盲盒", viewer_);
    Open(viewer_, Local(year_, 4, 15, 9), 1500, 1000);  // +0.5
    today("今日盲盒", viewer_);
    Open(viewer_, Local(year_, 4, 15, 10), 0, 2000);  // -2.0, total -1.5
    today("今日盲盒", viewer_);
    Open(viewer_, Local(year_, 4, 15, 11), 2500, 1000);  // +1.5, total 0
    today("今日盲盒", viewer_);
    Open(other_, Local(year_, 4, 15, 11, 30), 1001, 1000);  // someone else's box
    today("今日盲盒", viewer_);
    today("今日盲盒", anchor_);  // the room owner sees every viewer's boxes

    EXPECT_EQ(Spoken(), (std::vector<Said>{{"观众，今日盲盒数量: 0", 0},
                                           {"观众，今日盲盒×1, 赚0.5", 0},
                                           {"观众，今日盲盒×2, 亏1.5", 0},
                                           {"观众，今日盲盒×3, 不亏不赚", 0},
                                           {"观众，今日盲盒×3, 不亏不赚", 0},
                                           {"主播，今日盲盒×4, 赚0.001", 0}}));
}

TEST_F(BlindBoxTest, MonthAndDayPeriodsAreHalfOpen)
{
    SetLocalNow(year_, 4, 30, 20);
    Open(viewer_, Local(year_, 2, 28, 12), 1000, 1000, 2);
    Open(viewer_, Local(year_, 4, 1, 0), 4000, 1000);   // April's first instant
    Open(viewer_, Local(year_, 4, 30, 0), 2000, 1000);  // the 30th's first instant
    Open(viewer_, Local(year_, 5, 1, 0), 1000, 5000);   // May's first instant: not April, not the 30th

    BiliLiveCommandDanmu::HandleThisMonthBlindBox("本月盲盒", viewer_);
    BiliLiveCommandDanmu::HandleMonthBlindBox("2月盲盒", viewer_);
    BiliLiveCommandDanmu::HandleMonthBlindBox("12月盲盒", viewer_);
    BiliLiveCommandDanmu::HandleDayBlindBox("30日盲盒", viewer_);
    BiliLiveCommandDanmu::HandleDayBlindBox("1日盲盒", viewer_);
    BiliLiveCommandDanmu::HandleDayBlindBox("31日盲盒", viewer_);
    BiliLiveCommandDanmu::HandleDayBlindBox("29日盲盒", viewer_);

    EXPECT_EQ(Spoken(), (std::vector<Said>{{"观众，本月盲盒×2, 赚4", 0},
                                           {"观众，2月盲盒×2, 不亏不赚", 0},
                                           {"观众，12月盲盒数量: 0", 0},
                                           {"观众，4月30日盲盒×1, 赚1", 0},
                                           {"观众，4月1日盲盒×1, 赚3", 0},
                                           {"观众，4月只有30天，没有31日", 0},
                                           {"观众，4月29日盲盒数量: 0", 0}}));
}

TEST_F(BlindBoxTest, FebruaryDaysFollowTheLeapRule)
{
    SetLocalNow(2026, 2, 10);
    BiliLiveCommandDanmu::HandleDayBlindBox("29日盲盒", viewer_);
    SetLocalNow(2028, 2, 10);
    BiliLiveCommandDanmu::HandleDayBlindBox("29日盲盒", viewer_);
    EXPECT_EQ(Spoken(), (std::vector<Said>{{"观众，2月只有28天，没有29日", 0}, {"观众，2月29日盲盒数量: 0", 0}}));
}

TEST_F(BlindBoxTest, TotalsBeyondThirtyTwoBits)
{
    // 3 000 000 boxes each 2 yuan up: 6 000 000 yuan, 6e9 thousandths.
    Open(viewer_, Local(year_, 4, 15, 9), 3000, 1000, 3'000'000);
    BiliLiveCommandDanmu::HandleTodayBlindBox("今日盲盒", viewer_);
    EXPECT_EQ(Spoken(), (std::vector<Said>{{"观众，今日盲盒×3000000, 赚6000000", 0}}));
}

TEST_F(BlindBoxTest, NumbersTheMatcherWouldNotTakeAnswerNothing)
{
    for (const char* text : {"0日盲盒", "00日盲盒", "日盲盒", "32日盲盒", "a日盲盒"}) {
        BiliLiveCommandDanmu::HandleDayBlindBox(text, viewer_);
    }
    for (const char* text : {"13月盲盒", "0月盲盒", "01月盲盒"})
        BiliLiveCommandDanmu::HandleMonthBlindBox(text, viewer_);
    EXPECT_TRUE(Spoken().empty());
}

// A flood of blind-box keywords while the room's rows cannot be read: one
// line a second per call site, and no viewer told a count that was not read.
TEST_F(BlindBoxTest, AFloodOnUnreadableRowsWritesOneLineASecondPerCallSite)
{
    BilibiliConfig::GetInstance().SetRoomId(UnreadableRoom());
    LogCapture log;
    for (int i = 0; i < 300; ++i) {
        BiliLiveCommandDanmu::HandleTodayBlindBox("今日盲盒", viewer_);
        BiliLiveCommandDanmu::HandleTodayBlindBox("今日盲盒", anchor_);
    }
    EXPECT_EQ(Spoken(), std::vector<Said>{});
    const auto sites = log.CountPerCallSite(LogLevel::Info);
    EXPECT_FALSE(sites.empty()) << "no line: the case floods nothing";
    for (const auto& [site, lines] : sites) EXPECT_EQ(lines, 1) << site << "\n" << log.Dump();
}

// Local days in zones whose clocks change at midnight.
TEST(LocalCalendarTest, DaysStartAtTheirFirstInstantWhenMidnightIsSkippedOrRepeated)
{
    // Daylight time starts on the second Sunday of March at 00:00 (to 01:00)
    // and ends on the first Sunday of November at 01:00 (back to 00:00).
    setenv("TZ", "XST3XDT,M3.2.0/0,M11.1.0/1", 1);
    tzset();
    // 2026-03-08 00:00 does not exist: the day begins at 01:00 daylight
    // time (03:00 UTC) and lasts 23 hours.
    EXPECT_EQ(LocalCalendar::StartOfDayMicroseconds({2026, 3, 8}), 1772938800LL * 1'000'000);
    const auto shortDay = LocalCalendar::Days({2026, 3, 8}, {2026, 3, 8});
    EXPECT_EQ(shortDay.end - shortDay.start, 23LL * 3600 * 1'000'000);
    // 2026-11-01 00:00 happens twice: the day begins at the first (daylight
    // time, 02:00 UTC) and lasts 25 hours.
    EXPECT_EQ(LocalCalendar::StartOfDayMicroseconds({2026, 11, 1}), 1793498400LL * 1'000'000);
    const auto longDay = LocalCalendar::Days({2026, 11, 1}, {2026, 11, 1});
    EXPECT_EQ(longDay.end - longDay.start, 25LL * 3600 * 1'000'000);
    setenv("TZ", "CST-8", 1);
    tzset();
}

}  // namespace
