// Viewer welcomes: cooldown, level gate, the text sources in their order,
// pause and room state, template faults, cleanup.

#include "OutgoingTestSupport.h"

#include "Config.h"
#include "LogCapture.h"
#include "ManualClock.h"
#include "MessageDeque.h"
#include "ScopedClock.h"
#include "UserWelcomeManager.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <utility>

using namespace std::chrono_literals;

namespace {

User Viewer(std::uint64_t uid, const std::string& name, std::uint32_t level = 5, std::uint32_t medalLevel = 5,
            std::uint32_t guardLevel = 0)
{
    return User(uid, name, guardLevel, level, 0, 0, "", medalLevel);
}

class UserWelcomeManagerTest : public ::testing::Test {
protected:
    UserWelcomeManagerTest()
    {
        manager = std::make_unique<UserWelcomeManager>(
            config, UserWelcomeManager::Options{
                        .recordEntry =
                            [this](const User& user, std::uint64_t room) {
                                std::lock_guard lock(mutex);
                                recorded.push_back(user.GetUid());
                                rooms.push_back(room);
                                return !recordFails;
                            },
                        .say =
                            [this](const std::string& text, std::optional<Clock::SteadyTime>) {
                                said.Add({text, 0});
                            },
                    });
    }
    ~UserWelcomeManagerTest() override { manager.reset(); }

    std::vector<std::uint64_t> Recorded()
    {
        std::lock_guard lock(mutex);
        return recorded;
    }
    // The room of each recorded entry.
    std::vector<std::uint64_t> Rooms()
    {
        std::lock_guard lock(mutex);
        return rooms;
    }

    ManualClock clock;
    ScopedClock installedClock_{clock};  // after the clock it installs
    Config config;
    RobotState robot;
    std::mutex mutex;
    std::vector<std::uint64_t> recorded;
    std::vector<std::uint64_t> rooms;
    bool recordFails = false;  // guarded by mutex
    SentItems said;
    std::unique_ptr<UserWelcomeManager> manager;
};

TEST_F(UserWelcomeManagerTest, AViewerIsWelcomedAtMostOnceAMinuteFromWhenTheRecordWasMade)
{
    LogCapture log;
    const User late = Viewer(1, "Amy");  // made now, handled 50 s later
    clock.Advance(50s);
    manager->Welcome(late);
    clock.Advance(10s);  // 60 s after the record: still cooling down
    manager->Welcome(Viewer(1, "Amy"));
    EXPECT_EQ(log.Count(LogLevel::Debug, "用户 Amy 在冷却期内，跳过欢迎"), 1) << log.Dump();
    clock.Advance(1s);  // 61 s
    manager->Welcome(Viewer(1, "Amy"));
    manager->Welcome(Viewer(2, "Bob"));
    EXPECT_EQ(said.Texts(),
              (std::vector<std::string>{"欢迎Amy，最喜欢你捏", "欢迎Amy，最喜欢你捏", "欢迎Bob，最喜欢你捏"}));
    EXPECT_EQ(Recorded(), (std::vector<std::uint64_t>{1, 1, 2}));
}

// A cooldown belongs to the robot run the viewer entered in: after 停止 and
// 连接房间 a viewer welcomed a moment before is welcomed in the new run, where
// the minute holds again; the cleanup forgets the ended run's cooldowns.
TEST_F(UserWelcomeManagerTest, ACooldownEndsWithItsRobotRun)
{
    manager->Welcome(Viewer(1, "Amy"));
    manager->Welcome(Viewer(2, "Bob"));
    robot.Start(5151);
    clock.Advance(10s);
    manager->Welcome(Viewer(1, "Amy"));
    manager->Welcome(Viewer(1, "Amy"));  // within the new run's minute
    EXPECT_EQ(said.Texts(),
              (std::vector<std::string>{"欢迎Amy，最喜欢你捏", "欢迎Bob，最喜欢你捏", "欢迎Amy，最喜欢你捏"}));
    EXPECT_EQ(manager->Cleanup(), 1u);  // Bob's; Amy's of the new run stays
    manager->Welcome(Viewer(1, "Amy"));
    EXPECT_EQ(said.Texts().size(), 3u);
}

// Entry messages still handled while the robot stops belong to no run: the
// once-a-minute cooldown holds among them but never into the next run,
// which welcomes such a viewer and records the entry in its own room.
TEST_F(UserWelcomeManagerTest, AnEntryHandledAfterTheStopHoldsNoCooldownIntoTheNextRun)
{
    manager->Welcome(Viewer(2, "Bob"));
    robot.Stop();
    manager->Welcome(Viewer(1, "Amy"));
    manager->Welcome(Viewer(1, "Amy"));  // within her minute, still no run
    robot.Start(5151);
    clock.Advance(10s);
    manager->Welcome(Viewer(1, "Amy"));
    EXPECT_EQ(said.Texts(),
              (std::vector<std::string>{"欢迎Bob，最喜欢你捏", "欢迎Amy，最喜欢你捏", "欢迎Amy，最喜欢你捏"}));
    EXPECT_EQ(Recorded(), (std::vector<std::uint64_t>{2, 1, 1}));
    const auto rooms = Rooms();
    ASSERT_EQ(rooms.size(), 3u);
    EXPECT_EQ(rooms.front(), 21452505u);
    EXPECT_EQ(rooms.back(), 5151u);
}

// A flood of entering viewers below the limits writes one line a second.
TEST_F(UserWelcomeManagerTest, ViewersBelowTheLimitsLogOneLineASecond)
{
    config.SetWealthLevelLimit(10);
    config.SetMedalLevelLimit(10);
    LogCapture log;
    for (std::uint64_t uid = 1000; uid < 2000; ++uid) manager->Welcome(Viewer(uid, "路人"));
    EXPECT_EQ(log.CountContaining(LogLevel::Info, "不达标: "), 1) << log.Dump();
    clock.Advance(1s);
    manager->Welcome(Viewer(2000, "路人"));
    EXPECT_EQ(log.CountContaining(LogLevel::Info, "(999 more like this held back since the last one)"), 1);
    EXPECT_TRUE(said.Items().empty());
}

TEST_F(UserWelcomeManagerTest, ViewersBelowBothLevelLimitsAreSkipped)
{
    // wealth limit, medal limit, level, medal level, welcomed
    const std::vector<std::tuple<std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t, bool>> cases{
        {1, 1, 0, 0, false}, {1, 1, 0, 1, true}, {1, 1, 1, 0, true}, {0, 0, 0, 0, true}, {30, 20, 29, 19, false},
    };
    std::uint64_t uid = 100;
    for (const auto& [wealthLimit, medalLimit, level, medalLevel, welcomed] : cases) {
        SCOPED_TRACE(uid);
        config.SetWealthLevelLimit(wealthLimit);
        config.SetMedalLevelLimit(medalLimit);
        LogCapture log;
        const auto viewer = Viewer(++uid, "Amy", level, medalLevel);
        const auto before = said.Items().size();
        manager->Welcome(viewer);
        EXPECT_EQ(said.Items().size(), before + (welcomed ? 1 : 0));
        EXPECT_EQ(log.Count(LogLevel::Info, "不达标: " + viewer.ToString()), welcomed ? 0 : 1);
        EXPECT_EQ(Recorded().empty() || Recorded().back() != uid, !welcomed);
    }
}

TEST_F(UserWelcomeManagerTest, TheTextComesFromTheFirstSourceThatHasOne)
{
    config.SetCanComeAroundNotice(true);
    config.SetPKOpponentAudienceUids({1, 2});
    config.AddWordByUid(1, "老朋友{0}来了");  // used as configured
    config.AddWordByUid(3, "老朋友{0}来了");
    config.SetIsPKing(true);
    manager->Welcome(Viewer(1, "Amy"));           // visit greeting beats the own word
    manager->Welcome(Viewer(3, "Cat", 5, 5, 3));  // own word beats the guard template
    manager->Welcome(Viewer(4, "Amy", 5, 5, 3));  // guard template
    manager->Welcome(Viewer(5, "Amy"));           // normal template
    config.SetCanComeAroundNotice(false);
    manager->Welcome(Viewer(2, "Dan"));  // visit greeting switched off
    {
        auto lock = config.LockExclusive();
        config.GetGuardEntryNoticeWords() = {"{{{1}}} {0}"};
        config.GetNormalEntryNoticeWords() = {"hi {}"};
    }
    manager->Welcome(Viewer(6, "Eve", 5, 5, 1));
    manager->Welcome(Viewer(7, "Fay"));
    EXPECT_EQ(said.Texts(),
              (std::vector<std::string>{"欢迎Amy串门!", "老朋友{0}来了", "舰长Amy来给主播打call啦",
                                        "欢迎Amy，最喜欢你捏", "欢迎Dan，最喜欢你捏", "{总督} Eve", "hi Fay"}));
}

TEST_F(UserWelcomeManagerTest, PausedEmptyOrNotLiveWelcomesAreRecordedButNotSent)
{
    LogCapture log;
    config.SetWelcomePaused(true);
    manager->Welcome(Viewer(1, "Amy"));
    EXPECT_TRUE(log.Contains(LogLevel::Warning, "欢迎消息被暂停，跳过: 欢迎Amy，最喜欢你捏")) << log.Dump();
    config.SetWelcomePaused(false);

    robot.living = false;
    manager->Welcome(Viewer(2, "Bob"));
    EXPECT_TRUE(log.Contains(LogLevel::Warning, "直播间未开播，跳过欢迎消息: 欢迎Bob，最喜欢你捏")) << log.Dump();
    robot.living = true;

    {
        auto lock = config.LockExclusive();
        config.GetNormalEntryNoticeWords() = {""};
    }
    manager->Welcome(Viewer(3, "Cat"));
    EXPECT_TRUE(log.Contains(LogLevel::Warning, "欢迎消息为空，跳过")) << log.Dump();

    EXPECT_TRUE(said.Items().empty());
    EXPECT_EQ(Recorded(), (std::vector<std::uint64_t>{1, 2, 3}));
}

TEST_F(UserWelcomeManagerTest, AMalformedTemplateWelcomesAndRecordsNothingAndThrowsNothing)
{
    {
        auto lock = config.LockExclusive();
        config.GetNormalEntryNoticeWords() = {"欢迎{2}"};
    }
    LogCapture log;
    manager->Welcome(Viewer(1, "Amy"));
    EXPECT_EQ(log.CountContaining(LogLevel::Error, "欢迎{2}"), 1) << log.Dump();
    EXPECT_TRUE(said.Items().empty());
    EXPECT_TRUE(Recorded().empty());
}

TEST_F(UserWelcomeManagerTest, CleanupForgetsCooldownsOlderThanFiveMinutes)
{
    manager->Welcome(Viewer(1, "Old"));
    clock.Advance(61s);
    manager->Welcome(Viewer(2, "Young"));
    clock.Advance(4min);  // Old: 5 min 1 s, Young: 4 min
    EXPECT_EQ(manager->Cleanup(), 1u);
    EXPECT_EQ(manager->Cleanup(), 0u);
    clock.Advance(1min + 1s);
    EXPECT_EQ(manager->Cleanup(), 1u);
}

TEST_F(UserWelcomeManagerTest, EnqueuedViewersAreWelcomedOnTheWelcomeThreadWhileEntryNoticesAreOn)
{
    LogCapture log;
    manager->Enqueue(Viewer(1, "Amy"));
    EXPECT_TRUE(log.Contains(LogLevel::Warning, "Entry notice is disabled, skipping welcome for: Amy"));
    config.SetCanEntryNotice(true);
    manager->Enqueue(Viewer(2, "Bob"));
    ASSERT_TRUE(said.WaitFor(1));
    EXPECT_EQ(said.Texts(), std::vector<std::string>{"欢迎Bob，最喜欢你捏"});
}

// Every entering viewer may be skipped the same way (entry notices off, the
// default; welcomes paused; the room not live; a broken template; the
// entry's record failing): a flood of entries, each from another viewer,
// writes the line once a second with the count held back, not once per entry.
TEST_F(UserWelcomeManagerTest, AFloodOfSkippedWelcomesWritesOneLineASecond)
{
    struct Case {
        const char* name;
        std::function<void()> arrange;
        bool throughQueue;  // Enqueue's own check, before the welcome thread
        LogLevel level;
        const char* line;
    };
    const std::vector<Case> cases{
        {"entry notices off", [] {}, true, LogLevel::Warning, "Entry notice is disabled, skipping welcome for: v"},
        {"paused", [&] { config.SetWelcomePaused(true); }, false, LogLevel::Warning, "欢迎消息被暂停，跳过: 欢迎v"},
        {"not live", [&] { robot.living = false; }, false, LogLevel::Warning, "直播间未开播，跳过欢迎消息: 欢迎v"},
        {"broken template",
         [&] {
             auto lock = config.LockExclusive();
             config.GetNormalEntryNoticeWords() = {"欢迎{2}"};
         },
         false, LogLevel::Error, "Invalid welcome template, viewer v"},
        {"record fails",
         [&] {
             std::lock_guard lock(mutex);
             recordFails = true;
         },
         false, LogLevel::Error, "Failed to add enter room user:"},
    };
    constexpr std::uint64_t kFlood = 300;
    std::vector<std::string> words;
    {
        auto lock = config.LockExclusive();
        words = config.GetNormalEntryNoticeWords();
    }
    std::uint64_t uid = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        config.SetWelcomePaused(false);
        robot.living = true;
        {
            auto lock = config.LockExclusive();
            config.GetNormalEntryNoticeWords() = words;
        }
        {
            std::lock_guard lock(mutex);
            recordFails = false;
        }
        c.arrange();
        LogCapture log;
        const auto enter = [&] {
            ++uid;
            const User viewer = Viewer(uid, "v" + std::to_string(uid));
            c.throughQueue ? manager->Enqueue(viewer) : manager->Welcome(viewer);
        };
        for (std::uint64_t i = 0; i < kFlood; ++i) enter();
        EXPECT_EQ(log.CountContaining(c.level, c.line), 1) << log.Dump();
        clock.Advance(1s);
        enter();
        EXPECT_EQ(log.CountContaining(c.level, c.line), 2) << log.Dump();
        EXPECT_EQ(
            log.CountContaining(c.level, fmt::format("({} more like this held back since the last one)", kFlood - 1)),
            1)
            << log.Dump();
    }
}

// 停止 and 连接房间 in another room while viewers of the first room wait for
// their welcome (the welcome thread busy with an earlier one): their
// welcomes are dropped, never said in the new room; their entries are
// recorded in the first room, where they entered, not in the new one.
TEST(UserWelcomeRunTest, WelcomesWaitingAtTheStopAreNotSaidInTheNextRunsRoom)
{
    ManualClock clock;
    ScopedClock installedClock{clock};
    clock.Advance(2 * MessageDeque::kMaxWait);
    Config config;
    config.SetCanEntryNotice(true);
    RobotState robot(21452505);
    SentItems sent;
    MessageDeque deque(config, MessageDeque::Options{
                                   .send =
                                       [&](const DanmuQueueItem& item) {
                                           sent.Add(item);
                                           return true;
                                       },
                                   .waitGap = [](std::chrono::milliseconds) {},
                                   .runOffIoThread = [](std::function<void()> work) { work(); },
                               });
    std::mutex mutex;
    std::condition_variable wake;
    bool held = false, released = false;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> recorded;  // (uid, room), guarded by mutex
    UserWelcomeManager manager(
        config, UserWelcomeManager::Options{
                    .recordEntry =
                        [&](const User& user, std::uint64_t room) {
                            std::unique_lock lock(mutex);
                            recorded.emplace_back(user.GetUid(), room);
                            if (user.GetUid() != 1) return true;
                            held = true;
                            wake.notify_all();
                            wake.wait(lock, [&] { return released; });
                            return true;
                        },
                    .say = [&](const std::string& text,
                               std::optional<Clock::SteadyTime> at) { deque.AddMessage(text, 0, {}, at); },
                });
    manager.Enqueue(Viewer(1, "Amy"));  // the welcome thread holds Amy ...
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(wake.wait_for(lock, std::chrono::seconds(5), [&] { return held; }));
    }
    manager.Enqueue(Viewer(2, "Bob"));  // ... and Bob waits behind her
    manager.Enqueue(Viewer(2, "Bob"));  // entering twice within his minute
    robot.Stop();
    deque.Clear();
    clock.Advance(std::chrono::seconds(1));
    robot.Start(5151);
    {
        std::lock_guard lock(mutex);
        released = true;
    }
    wake.notify_all();
    manager.Enqueue(Viewer(3, "Cat"));  // entered the new room
    ASSERT_TRUE(sent.WaitFor(1));
    EXPECT_EQ(sent.Texts(), (std::vector<std::string>{"欢迎Cat，最喜欢你捏"}));
    for (const auto& item : sent.Items()) EXPECT_EQ(item.run->RoomId(), 5151u) << item.text;
    std::lock_guard lock(mutex);
    EXPECT_EQ(recorded,
              (std::vector<std::pair<std::uint64_t, std::uint64_t>>{{1, 21452505}, {2, 21452505}, {3, 5151}}));
}

}  // namespace
