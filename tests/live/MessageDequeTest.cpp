// The outgoing queue: cutting by code points, pacing, gift thanks through
// the clock seam, and timed danmaku.

#include "OutgoingTestSupport.h"

#include "BilibiliConfig.h"
#include "Config.h"
#include "LogCapture.h"
#include "LogThrottle.h"
#include "ManualClock.h"
#include "MessageDeque.h"
#include "ScopedClock.h"
#include "SettingsSync.h"
#include "WaitUntil.h"

#include <gtest/gtest.h>
#include <utf8.h>
#include <nlohmann/json.hpp>

#include <future>
#include <map>
#include <thread>

using namespace std::chrono_literals;

namespace {

std::size_t CodePoints(const std::string& text) { return utf8::distance(text.begin(), text.end()); }

std::string Repeat(const std::string& piece, int times)
{
    std::string text;
    for (int i = 0; i < times; ++i) text += piece;
    return text;
}

TEST(MessageDequeSplitTest, CutsByCodePoints)
{
    // 45 code points of mixed widths: ASCII, CJK (3 bytes) and emoji (4 bytes).
    const std::string mixed = Repeat("a中😀", 15);
    const auto pieces = MessageDeque::SplitText(mixed, 20);
    ASSERT_EQ(pieces.size(), 3u);
    EXPECT_EQ(CodePoints(pieces[0]), 20u);
    EXPECT_EQ(CodePoints(pieces[1]), 20u);
    EXPECT_EQ(CodePoints(pieces[2]), 5u);
    EXPECT_EQ(pieces[0] + pieces[1] + pieces[2], mixed);

    EXPECT_EQ(MessageDeque::SplitText(Repeat("中", 20), 20), std::vector<std::string>{Repeat("中", 20)});
    EXPECT_EQ(MessageDeque::SplitText(Repeat("a", 20) + "😀", 20), (std::vector<std::string>{Repeat("a", 20), "😀"}));
    EXPECT_EQ(MessageDeque::SplitText("a中😀", 0), (std::vector<std::string>{"a", "中", "😀"}));
    EXPECT_EQ(MessageDeque::SplitText("a中😀", -3), (std::vector<std::string>{"a", "中", "😀"}));
    for (const std::string bad : {"ok\xff", "ok\xe4\xb8", "\xed\xa0\x80", "\xc0\xaf"}) {
        EXPECT_THROW(MessageDeque::SplitText(bad, 20), utf8::exception);
    }
}

TEST(MessageDequeSplitTest, GapsLieBetween1300And2000Milliseconds)
{
    std::chrono::milliseconds low = 10s, high = 0ms;
    for (int i = 0; i < 3000; ++i) {
        const auto gap = MessageDeque::DrawSendGap();
        low = std::min(low, gap);
        high = std::max(high, gap);
    }
    EXPECT_GE(low, 1300ms);
    EXPECT_LT(low, 1320ms);
    EXPECT_LE(high, 2000ms);
    EXPECT_GT(high, 1980ms);
}

// A queue of its own on a manual clock, recording what reaches the sender
// and every gap instead of sleeping.
class MessageDequeTest : public ::testing::Test {
protected:
    MessageDequeTest()
    {
        BilibiliConfig::GetInstance().SetBilibiliDanmuMaxCharLimit(20);
        // The robot run began a while ago: the messages a test dates back belong to it.
        clock.Advance(2 * MessageDeque::kMaxWait);
    }
    ~MessageDequeTest() override
    {
        hold.Release();  // a test that ended early must not leave the send thread held
        deque.reset();
        BilibiliConfig::GetInstance().SetBilibiliDanmuMaxCharLimit(20);
    }

    MessageDeque& Deque(MessageDeque::Options options = {})
    {
        if (!options.send) {
            options.send = [this](const DanmuQueueItem& item) {
                sent.Add(item);
                return true;
            };
        }
        if (!options.waitGap) {
            options.waitGap = [this](std::chrono::milliseconds gap) {
                std::lock_guard lock(gapMutex);
                gaps.push_back(gap);
            };
        }
        // Off the timer thread, yet finished when the clock's advance returns.
        if (!options.runOffIoThread) {
            options.runOffIoThread = [](std::function<void()> work) { std::thread(std::move(work)).join(); };
        }
        deque = std::make_unique<MessageDeque>(config, std::move(options));
        return *deque;
    }

    // The send thread's gaps hold it until the test lets it go. The hold
    // belongs to the fixture: the send thread still calls it after a test
    // body returns, until the queue goes.
    class GapHold {
    public:
        void Hold()
        {
            std::unique_lock lock(mutex_);
            held_ = true;
            wake_.notify_all();
            wake_.wait(lock, [this] { return released_; });
        }
        bool WaitUntilHeld()
        {
            std::unique_lock lock(mutex_);
            return wake_.wait_for(lock, 5s, [this] { return held_; });
        }
        void Release()
        {
            std::lock_guard lock(mutex_);
            released_ = true;
            wake_.notify_all();
        }

    private:
        std::mutex mutex_;
        std::condition_variable wake_;
        bool held_ = false;
        bool released_ = false;
    };
    MessageDeque::Options HeldAtTheFirstGap()
    {
        MessageDeque::Options options;
        options.waitGap = [this](std::chrono::milliseconds) { hold.Hold(); };
        return options;
    }

    // Everything queued so far has been handed on once a marker queued now
    // comes out; returns what came since the previous marker.
    std::vector<std::string> SentBeforeMarker()
    {
        deque->AddMessage("#", 0);  // one code point: never cut
        for (std::size_t n = seen + 1; sent.WaitFor(n, 5s); ++n) {
            auto texts = sent.Texts();
            if (texts.size() >= n && texts[n - 1] == "#") {
                std::vector<std::string> since(texts.begin() + static_cast<std::ptrdiff_t>(seen),
                                               texts.begin() + static_cast<std::ptrdiff_t>(n - 1));
                seen = n;
                return since;
            }
        }
        ADD_FAILURE() << "marker not sent";
        return {};
    }

    ManualClock clock;
    ScopedClock installedClock_{clock};  // after the clock it installs
    Config config;
    RobotState robot;
    SentItems sent;
    std::mutex gapMutex;
    std::vector<std::chrono::milliseconds> gaps;
    GapHold hold;
    std::unique_ptr<MessageDeque> deque;
    std::size_t seen = 0;  // items already returned by SentBeforeMarker
};

TEST_F(MessageDequeTest, SendsPiecesInOrderWithTheCallersReplyUidAndAGapAfterEach)
{
    auto& queue = Deque();
    queue.AddMessage(Repeat("a中😀", 15), 42);
    queue.AddMessage("", 5);  // ignored
    queue.AddMessage("short", 0);
    ASSERT_TRUE(sent.WaitFor(4));
    const auto items = sent.Items();
    ASSERT_EQ(items.size(), 4u);
    EXPECT_EQ(items[0].text + items[1].text + items[2].text, Repeat("a中😀", 15));
    for (int i = 0; i < 3; ++i) EXPECT_EQ(items[i].replyMid, 42u);
    EXPECT_EQ(items[3].text, "short");
    EXPECT_EQ(items[3].replyMid, 0u);

    deque.reset();  // the send thread has waited its gap after every item
    ASSERT_EQ(gaps.size(), 4u);
    for (const auto gap : gaps) {
        EXPECT_GE(gap, 1300ms);
        EXPECT_LE(gap, 2000ms);
    }
}

TEST_F(MessageDequeTest, AnInvalidTextThrowsAndQueuesNothing)
{
    auto& queue = Deque();
    EXPECT_THROW(queue.AddMessage(Repeat("a", 25) + "\xff", 0), utf8::exception);
    EXPECT_TRUE(SentBeforeMarker().empty());
}

TEST_F(MessageDequeTest, WithoutARunningRobotItemsAreDroppedAndTheGapStillWaited)
{
    robot.Stop();
    auto& queue = Deque();
    LogCapture log;
    queue.AddMessage("hello", 0);
    WaitUntil([&] { return log.Count(LogLevel::Warning, "Robot is not running, skipping message: hello") > 0; });
    EXPECT_EQ(log.Count(LogLevel::Warning, "Robot is not running, skipping message: hello"), 1) << log.Dump();
    deque.reset();
    EXPECT_TRUE(sent.Items().empty());
    EXPECT_EQ(gaps.size(), 1u);
}

TEST_F(MessageDequeTest, ClearDropsWhatIsQueued)
{
    auto& queue = Deque(HeldAtTheFirstGap());
    queue.AddMessage("first", 0);
    ASSERT_TRUE(hold.WaitUntilHeld());
    queue.AddMessage("dropped 1", 0);
    queue.AddGiftMessage("Amy", "Rose", 1);
    queue.AddMessage("dropped 2", 0);
    queue.Clear();
    queue.AddMessage("after clear", 0);
    hold.Release();
    ASSERT_TRUE(sent.WaitFor(2));
    clock.Advance(60s);  // the cleared gift is never thanked
    EXPECT_EQ(SentBeforeMarker(), (std::vector<std::string>{"first", "after clear"}));
}

// Whoever queues a message is told once how it left the queue: sent when
// every piece reached the sender, dropped on each other path, at once where
// it is dropped at once. The age bound counts from the time the caller gives.
TEST_F(MessageDequeTest, EveryMessageIsToldOnceWhetherItWasSentOrDropped)
{
    std::mutex toldMutex;
    std::map<std::string, std::vector<bool>> told;  // per message, what it was told
    const auto tell = [&](const std::string& name) {
        return [&, name](bool sent) {
            std::lock_guard lock(toldMutex);
            told[name].push_back(sent);
        };
    };
    const auto Told = [&](const std::string& name) {
        std::lock_guard lock(toldMutex);
        return told[name];
    };
    const std::vector<bool> sentOnce{true}, droppedOnce{false};

    auto& queue = Deque(HeldAtTheFirstGap());
    queue.AddMessage("first", 0, tell("first"));
    ASSERT_TRUE(hold.WaitUntilHeld());  // told as it left, before its gap
    EXPECT_EQ(Told("first"), sentOnce);

    // Dropped at once.
    queue.AddMessage("", 0, tell("empty"));
    EXPECT_THROW(queue.AddMessage("bad\xff", 0, tell("not UTF-8")), utf8::exception);
    queue.AddMessage("late", 0, tell("older than the bound"), clock.SteadyNow() - 61s);
    queue.AddMessage("cleared", 0, tell("cleared"));
    queue.Clear();
    for (const auto* name : {"empty", "not UTF-8", "older than the bound", "cleared"})
        EXPECT_EQ(Told(name), droppedOnce) << name;

    // Behind the held gap: one that waited since 50 s ago, then a full queue.
    queue.AddMessage("old", 0, tell("too old at its turn"), clock.SteadyNow() - 50s);
    for (std::size_t i = 1; i < MessageDeque::kMaxQueued; ++i) queue.AddMessage("kept", 0, tell("kept"));
    queue.AddMessage("refused", 0, tell("refused"));
    EXPECT_EQ(Told("refused"), droppedOnce);
    EXPECT_TRUE(Told("kept").empty());
    clock.Advance(11s);
    hold.Release();
    ASSERT_TRUE(sent.WaitFor(MessageDeque::kMaxQueued));
    EXPECT_EQ(Told("too old at its turn"), droppedOnce);
    WaitUntil([&] { return Told("kept").size() == MessageDeque::kMaxQueued - 1; });
    EXPECT_EQ(Told("kept"), std::vector<bool>(MessageDeque::kMaxQueued - 1, true));

    // Sent once its last piece has left.
    queue.AddMessage(Repeat("a中😀", 15), 7, tell("three pieces"));
    ASSERT_TRUE(sent.WaitFor(MessageDeque::kMaxQueued + 3));
    WaitUntil([&] { return !Told("three pieces").empty(); });
    EXPECT_EQ(Told("three pieces"), sentOnce);

    robot.Stop();
    queue.AddMessage("skipped", 0, tell("robot not running"));
    WaitUntil([&] { return !Told("robot not running").empty(); });
    EXPECT_EQ(Told("robot not running"), droppedOnce);

    // An answer to a question asked in the run before (the maker answered
    // after 停止 and a new 连接房间) is not the new run's.
    robot.Start(5151);
    queue.AddMessage("answer", 7, tell("asked in the run before"), clock.SteadyNow() - 1s);
    EXPECT_EQ(Told("asked in the run before"), droppedOnce);
    EXPECT_EQ(sent.Items().size(), MessageDeque::kMaxQueued + 3);
}

// A message still queued when the queue ends is told it was dropped.
TEST_F(MessageDequeTest, AMessageStillQueuedAtTheEndIsToldItWasDropped)
{
    std::atomic<int> dropped{0}, sentToo{0};
    auto& queue = Deque(HeldAtTheFirstGap());
    queue.AddMessage("first", 0);
    ASSERT_TRUE(hold.WaitUntilHeld());
    queue.AddMessage("never", 0, [&](bool sent) { ++(sent ? sentToo : dropped); });
    LogCapture log;
    std::thread ending([&] { deque.reset(); });
    // The queue has stopped once it waits for its send thread.
    ASSERT_TRUE(WaitUntil([&] { return log.Contains(LogLevel::Debug, "Waiting for message thread to exit"); }));
    hold.Release();
    ending.join();
    EXPECT_EQ(dropped, 1);
    EXPECT_EQ(sentToo, 0);
    EXPECT_EQ(sent.Texts(), std::vector<std::string>{"first"});
}

// ---- gift thanks ----

TEST_F(MessageDequeTest, ThanksEachSenderOnceTheRoomHasBeenQuietForAPeriod)
{
    auto& queue = Deque();  // thanks period 10 s (the default)
    queue.AddGiftMessage("Amy", "Rose", 1);
    queue.AddGiftMessage("Bob", "Rose", 1);
    queue.AddGiftMessage("Amy", "Star", 1);
    queue.AddGiftMessage("Amy", "Rose", 2);
    clock.Advance(10s);  // first tick: the tallies are pending
    clock.Advance(5s);
    queue.AddGiftMessage("Bob", "Star", 4);  // a new gift postpones everyone
    clock.Advance(5s);                       // the tick at 20 s finds a gift younger than a period
    EXPECT_TRUE(SentBeforeMarker().empty());
    clock.Advance(10s);  // the tick at 30 s thanks
    // Limit 20: Amy's line has 23 code points and goes as prefix and items.
    EXPECT_EQ(SentBeforeMarker(),
              (std::vector<std::string>{"感谢Amy的礼物:", "Rosex3、Starx1", "感谢Bob的礼物:", "Rosex1、Starx4"}));
}

// A gift command that finishes at 停止, after the queue cleared its
// tallies, and a 连接房间 in another room before the next thanks: its gift
// belongs to the run that ended and is never thanked in the next room.
TEST_F(MessageDequeTest, GiftsTalliedAfterTheirRunEndedAreNotThankedInTheNextRoom)
{
    auto& queue = Deque();
    queue.AddGiftMessage("Amy", "Rose", 1);
    robot.Stop();                            // 停止: the run ends first ...
    queue.Clear();                           // ... then the queue clears
    queue.AddGiftMessage("Amy", "Star", 2);  // a gift command of the ended run finishes
    queue.AddBlindBoxMessage("Bob", "Box", 1, 500);
    robot.Start(5151);                       // 连接房间 in another room
    queue.AddGiftMessage("Cat", "Rose", 1);  // a gift of the new run
    clock.Advance(10s);
    clock.Advance(10s);
    EXPECT_EQ(SentBeforeMarker(), (std::vector<std::string>{"感谢Cat的礼物: Rosex1"}));
    for (const auto& item : sent.Items()) EXPECT_EQ(item.run->RoomId(), 5151u) << item.text;
}

TEST_F(MessageDequeTest, BlindBoxesAreThankedWithProfitLossOrBreakEven)
{
    BilibiliConfig::GetInstance().SetBilibiliDanmuMaxCharLimit(60);
    auto& queue = Deque();
    queue.AddBlindBoxMessage("Amy", "Box", 1, -10000);
    queue.AddBlindBoxMessage("Amy", "Box", 1, -2500);
    queue.AddBlindBoxMessage("Bob", "Box", 1, 250);
    queue.AddBlindBoxMessage("Cat", "Box", 1, 1500);
    queue.AddBlindBoxMessage("Cat", "Box", 1, -1500);
    queue.AddBlindBoxMessage("Cat", "Bag", 2, 1234567);
    queue.AddGiftMessage("Dan", "Rose", 1);
    clock.Advance(20s);
    EXPECT_EQ(SentBeforeMarker(), (std::vector<std::string>{
                                      "感谢Dan的礼物: Rosex1",  // gift lines first
                                      "感谢Amy的盲盒: Boxx2(亏12.50元)",
                                      "感谢Bob的盲盒: Boxx1(赚0.25元)",
                                      "感谢Cat的盲盒: Bagx2(赚1234.57元)、Boxx2(不亏，不赚)",
                                  }));
}

TEST_F(MessageDequeTest, SumsDoNotWrapAt32Bits)
{
    BilibiliConfig::GetInstance().SetBilibiliDanmuMaxCharLimit(60);
    auto& queue = Deque();
    for (int i = 0; i < 3; ++i) {
        queue.AddGiftMessage("Amy", "Rose", 4000000000U);
        queue.AddBlindBoxMessage("Bob", "Box", 4000000000U, 2000000000);
    }
    clock.Advance(20s);
    EXPECT_EQ(SentBeforeMarker(), (std::vector<std::string>{"感谢Amy的礼物: Rosex12000000000",
                                                            "感谢Bob的盲盒: Boxx12000000000(赚6000000.00元)"}));
}

TEST_F(MessageDequeTest, ALineOfTheLimitsLengthIsSplit)
{
    // "感谢Amy的礼物: Rosex3" has 16 code points.
    for (const auto& [limit, expected] : std::vector<std::pair<int, std::vector<std::string>>>{
             {17, {"感谢Amy的礼物: Rosex3"}},
             {16, {"感谢Amy的礼物:", "Rosex3"}},
             {4, {"感谢Am", "y的礼物", ":", "Rose", "x3"}},
         }) {
        SCOPED_TRACE(limit);
        BilibiliConfig::GetInstance().SetBilibiliDanmuMaxCharLimit(limit);
        auto& queue = Deque();
        queue.AddGiftMessage("Amy", "Rose", 3);
        clock.Advance(20s);
        EXPECT_EQ(SentBeforeMarker(), expected);
    }
}

TEST_F(MessageDequeTest, ANameThatIsNotUtf8SkipsOnlyItsOwnLineAndTheTicksGoOn)
{
    auto& queue = Deque();
    LogCapture log;
    queue.AddGiftMessage("Bad\xff", "Rose", 1);
    queue.AddGiftMessage("Amy", "Rose", 1);
    clock.Advance(20s);
    EXPECT_EQ(SentBeforeMarker(), (std::vector<std::string>{"感谢Amy的礼物: Rosex1"}));
    EXPECT_EQ(log.CountContaining(LogLevel::Error, "Skipped gift thanks"), 1) << log.Dump();
    queue.AddGiftMessage("Bob", "Rose", 1);
    clock.Advance(20s);
    EXPECT_EQ(SentBeforeMarker(), (std::vector<std::string>{"感谢Bob的礼物: Rosex1"}));
}

TEST_F(MessageDequeTest, AThanksPeriodOfZeroTicksOnceASecond)
{
    config.SetThanksGiftTimeout(0);
    auto& queue = Deque();
    queue.AddGiftMessage("Amy", "Rose", 1);
    clock.Advance(999ms);  // a zero delay would tick here without end
    EXPECT_EQ(clock.PendingCalls(), 1u);
    clock.Advance(1s + 1ms);  // ticks at 1 s (pending) and 2 s (thanks)
    EXPECT_EQ(SentBeforeMarker(), (std::vector<std::string>{"感谢Amy的礼物: Rosex1"}));
}

// ---- timed danmaku ----

TEST_F(MessageDequeTest, TimedDanmakuRepeatOnlyWhileLiveAndAskOffTheTimerThread)
{
    const auto id = config.AddTimedDanmuku(5, {"A", "B"});
    ASSERT_GT(id, 0);
    const auto timerThread = std::this_thread::get_id();  // the manual clock runs calls here
    std::atomic<bool> askedOnTimerThread{false};
    RobotHooks::SetRoomLivingHook([&] {
        if (std::this_thread::get_id() == timerThread) askedOnTimerThread = true;
        robot.livingAsks++;
        return robot.living.load();
    });
    auto& queue = Deque();
    queue.InitTimedDanmukus();
    EXPECT_EQ(queue.RunningTimedDanmukus(), std::vector<std::int32_t>{id});

    clock.Advance(4min + 59s);
    EXPECT_TRUE(SentBeforeMarker().empty());
    clock.Advance(1s);
    for (int period = 1; period <= 3; ++period) {
        if (period > 1) clock.Advance(5min);
        const auto texts = SentBeforeMarker();
        ASSERT_EQ(texts.size(), 1u) << "period " << period;
        EXPECT_TRUE(texts[0] == "A" || texts[0] == "B") << texts[0];
    }

    robot.living = false;
    const int asks = robot.livingAsks;
    clock.Advance(5min);
    EXPECT_EQ(robot.livingAsks, asks + 1);
    EXPECT_TRUE(SentBeforeMarker().empty());
    EXPECT_FALSE(askedOnTimerThread);
    EXPECT_EQ(queue.RunningTimedDanmukus(), std::vector<std::int32_t>{id});  // re-armed while not live
}

TEST_F(MessageDequeTest, RemovalReloadAndRestartEndTheOldTimer)
{
    const auto first = config.AddTimedDanmuku(5, {"first"});
    const auto second = config.AddTimedDanmuku(7, {"second"});
    auto& queue = Deque();
    queue.InitTimedDanmukus();
    EXPECT_EQ(queue.RunningTimedDanmukus(), (std::vector<std::int32_t>{first, second}));

    LogCapture log;
    ASSERT_TRUE(config.RemoveTimedDanmuku(first));
    queue.RemoveTimedDanmuku(first);
    EXPECT_TRUE(log.Contains(LogLevel::Debug, fmt::format("Remove timed message with id: {}", first)));
    queue.RemoveTimedDanmuku(first);
    EXPECT_TRUE(log.Contains(LogLevel::Warning, fmt::format("TimedDanmuku with id {} not found", first)));
    clock.Advance(7min);
    EXPECT_EQ(SentBeforeMarker(), std::vector<std::string>{"second"});

    // A new period: the old timer of the id (due at 14 min) ends, the new
    // one runs from now (due at 7 + 3 min).
    ASSERT_TRUE(config.UpdateTimedDanmukuMinutes(second, 3));
    queue.StartTimedDanmuku(second);
    queue.StartTimedDanmuku(second);  // started twice: still one timer
    clock.Advance(3min);
    EXPECT_EQ(SentBeforeMarker(), std::vector<std::string>{"second"});
    clock.Advance(4min);  // 14 min: the new timer's expiry at 13 min, none of the old one
    EXPECT_EQ(SentBeforeMarker(), std::vector<std::string>{"second"});

    // A reload: every old timer stops, the new settings' timers start.
    queue.StopAllTimedDanmuku();
    EXPECT_TRUE(queue.RunningTimedDanmukus().empty());
    clock.Advance(30min);
    EXPECT_TRUE(SentBeforeMarker().empty());
    const auto third = config.AddTimedDanmuku(1, {"third"});
    queue.InitTimedDanmukus();
    EXPECT_EQ(queue.RunningTimedDanmukus(), (std::vector<std::int32_t>{second, third}));
    clock.Advance(1min);
    EXPECT_EQ(SentBeforeMarker(), std::vector<std::string>{"third"});
}

TEST_F(MessageDequeTest, ADeletedEntryEndsItsTimerAtTheNextExpiry)
{
    const auto id = config.AddTimedDanmuku(5, {"gone"});
    auto& queue = Deque();
    queue.StartTimedDanmuku(id);
    ASSERT_TRUE(config.RemoveTimedDanmuku(id));
    clock.Advance(5min);
    EXPECT_TRUE(queue.RunningTimedDanmukus().empty());
    EXPECT_EQ(clock.PendingCalls(), 1u);  // the thanks tick alone
    EXPECT_TRUE(SentBeforeMarker().empty());
}

TEST_F(MessageDequeTest, MinutesThatDoNotFitTheTimerAreRefused)
{
    auto& queue = Deque();
    for (const std::uint32_t minutes : {MessageDeque::kMaxTimedMinutes + 1, 2147483648U, 4294967295U}) {
        const auto id = config.AddTimedDanmuku(minutes, {"never"});
        ASSERT_GT(id, 0);
        LogCapture log;
        queue.StartTimedDanmuku(id);
        EXPECT_TRUE(log.CountContaining(LogLevel::Warning, fmt::format("Invalid min: {}", minutes)) == 1) << log.Dump();
    }
    queue.InitTimedDanmukus();
    EXPECT_TRUE(queue.RunningTimedDanmukus().empty());
    EXPECT_EQ(clock.PendingCalls(), 1u);
}

TEST_F(MessageDequeTest, ATimedTextThatIsNotUtf8IsSkippedAndTheTimerGoesOn)
{
    const auto id = config.AddTimedDanmuku(5, {"bad\xff"});
    auto& queue = Deque();
    queue.StartTimedDanmuku(id);
    LogCapture log;
    clock.Advance(5min);
    EXPECT_EQ(log.CountContaining(LogLevel::Error, "Skipped timed danmaku"), 1) << log.Dump();
    ASSERT_TRUE(config.UpdateTimedDanmukuContent(id, 0, "good"));  // texts apply at the next expiry
    clock.Advance(5min);
    EXPECT_EQ(SentBeforeMarker(), std::vector<std::string>{"good"});
}

// ---- a backlog ----

// 900 sign-in answers asked at once and sent at the platform's pace (each
// gap moves the clock, for three minutes): the answers that could not leave
// within the bound are dropped or not queued, and counted, and a timed
// danmaku of one minute leaves at its time, not behind them.
TEST_F(MessageDequeTest, AnswersOlderThanTheBoundAreDroppedAndTimedDanmakuKeepTheirSchedule)
{
    constexpr int kAnswers = 900;
    const auto start = clock.SteadyNow();
    std::mutex sentAtMutex;
    std::vector<std::pair<std::string, Clock::Duration>> sentAt;  // text, time since the start
    std::promise<void> allQueued;
    std::shared_future<void> queued = allQueued.get_future().share();
    MessageDeque::Options options;
    options.send = [&](const DanmuQueueItem& item) {
        {
            std::lock_guard lock(sentAtMutex);
            sentAt.emplace_back(item.text, clock.SteadyNow() - start);
        }
        sent.Add(item);
        return true;
    };
    options.waitGap = [&, queued](std::chrono::milliseconds gap) {
        queued.wait();
        if (clock.SteadyNow() - start < 3min) clock.Advance(gap);
    };
    ASSERT_GT(config.AddTimedDanmuku(1, {"定时"}), 0);
    LogCapture log;
    auto& queue = Deque(std::move(options));
    queue.InitTimedDanmukus();
    for (int i = 1; i <= kAnswers; ++i) queue.AddMessage(fmt::format("签到成功 {}", i), static_cast<std::uint64_t>(i));
    allQueued.set_value();
    WaitUntil([&] { return log.CountContaining(LogLevel::Warning, "Dropped a danmaku that waited") > 0; }, 30s);
    SentBeforeMarker();
    deque.reset();  // its send thread records into this test's locals

    int answered = 0;
    bool timedSent = false;
    {
        std::lock_guard lock(sentAtMutex);
        for (const auto& [text, at] : sentAt) {
            if (text == "定时") {
                timedSent = true;
                EXPECT_GE(at, 1min);
                EXPECT_LE(at, 1min + 2s);  // within one gap of its time
            } else if (text.starts_with("签到成功")) {
                ++answered;
                EXPECT_LE(at, 1min) << text;  // the age bound
            }
        }
    }
    EXPECT_TRUE(timedSent);
    EXPECT_GT(answered, 25);
    EXPECT_LT(answered, 50);

    // Every answer dropped is counted, too old at its turn or not queued
    // behind a full queue: one line each, the rest held back and written
    // with the log's end.
    EXPECT_EQ(log.CountContaining(LogLevel::Warning, "Dropped a danmaku that waited"), 1) << log.Dump();
    EXPECT_EQ(log.CountContaining(LogLevel::Warning, "wait for their turn already"), 1) << log.Dump();
    LogThrottle::WriteHeldBack();
    int dropped = 0;
    for (const auto& line : log.Lines()) {
        if (line.text.find("Dropped a danmaku") == std::string::npos) continue;
        ++dropped;
        if (const auto held = line.text.find(" more like this held back"); held != std::string::npos)
            dropped += std::stoi(line.text.substr(line.text.rfind('(', held) + 1));
    }
    EXPECT_EQ(answered + dropped, kAnswers) << log.Dump();
}

// A message cut into pieces leaves whole once its first piece has left, even
// when the rest leaves past the age bound: a viewer never gets half an
// answer. Every gap here moves the clock 25 s.
TEST_F(MessageDequeTest, AMessageWhoseFirstPieceLeftIsSentWholePastTheBound)
{
    std::promise<void> allQueued;
    std::shared_future<void> queued = allQueued.get_future().share();
    MessageDeque::Options options;
    options.waitGap = [&, queued](std::chrono::milliseconds) {
        queued.wait();
        clock.Advance(25s);
    };
    auto& queue = Deque(std::move(options));
    const std::string answer = Repeat("a中😀", 15);  // three pieces
    queue.AddMessage("x", 0);
    queue.AddMessage(answer, 7);
    allQueued.set_value();
    ASSERT_TRUE(sent.WaitFor(4, 10s)) << "pieces sent: " << sent.Texts().size();
    const auto texts = sent.Texts();
    EXPECT_EQ(texts[0], "x");
    EXPECT_EQ(texts[1] + texts[2] + texts[3], answer);
}

// A flood that never ends does not grow the queue: while the send thread is
// busy, at most kMaxQueued messages wait; the rest are not queued and are
// counted: one line, and at the log's end the last one held back with the
// others after it.
TEST_F(MessageDequeTest, AFloodQueuesAtMostTheBoundAndCountsTheRest)
{
    constexpr int kFlood = 20'000;
    auto& queue = Deque(HeldAtTheFirstGap());
    LogCapture log;
    queue.AddMessage("first", 0);
    ASSERT_TRUE(hold.WaitUntilHeld());
    for (int i = 1; i <= kFlood; ++i) queue.AddMessage(fmt::format("签到成功 {}", i), static_cast<std::uint64_t>(i));
    hold.Release();
    ASSERT_TRUE(sent.WaitFor(1 + MessageDeque::kMaxQueued, 10s));
    const auto since = SentBeforeMarker();
    ASSERT_EQ(since.size(), 1 + MessageDeque::kMaxQueued);
    EXPECT_EQ(since.back(), fmt::format("签到成功 {}", MessageDeque::kMaxQueued));  // the earliest kept, in order

    const std::string full = fmt::format("Dropped a danmaku: {} wait for their turn already", MessageDeque::kMaxQueued);
    EXPECT_EQ(log.CountContaining(LogLevel::Warning, full), 1) << log.Dump();
    LogThrottle::WriteHeldBack();
    EXPECT_EQ(
        log.CountContaining(LogLevel::Warning, fmt::format("({} more like this held back since the last one)",
                                                           kFlood - static_cast<int>(MessageDeque::kMaxQueued) - 2)),
        1)
        << log.Dump();
}

// The program's own queue and settings store, as the shell wires them.
TEST(MessageDequeSettingsHookTest, LoadingSettingsRestartsTheTimersOfTheLoadedEntries)
{
    MessageDeque::InstallSettingsHooks();
    auto& config = Config::GetInstance();
    const auto timed = [](const nlohmann::json& entries) {
        return nlohmann::json{{"robotAuthorizationCode", "0123456789ABCDEF0123456789ABCDEF"},
                              {"timedDanmukus", entries}};
    };
    ASSERT_TRUE(config.LoadFromJson(timed(nlohmann::json::array({{{"minutes", 5}, {"content", {"a"}}},
                                                                 {{"minutes", 0}, {"content", {"b"}}},
                                                                 {{"minutes", 9}, {"content", "c"}}}))));
    EXPECT_EQ(MessageDeque::GetInstance().RunningTimedDanmukus(), (std::vector<std::int32_t>{1, 3}));
    ASSERT_TRUE(config.LoadFromJson(timed(nlohmann::json::array())));
    EXPECT_TRUE(MessageDeque::GetInstance().RunningTimedDanmukus().empty());
    SettingsSync::SetRearmTimedDanmakuHook({});
}

}  // namespace
