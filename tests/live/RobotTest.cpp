#include "Robot.h"

#include "BilibiliConfigLoader.h"
#include "DataBase.h"
#include "IoManager.h"
#include "LiveSessionSupport.h"
#include "LogCapture.h"
#include "ManualClock.h"
#include "PoolBarrier.h"
#include "ProcessingMessageThreadPool.h"
#include "RobotHooks.h"
#include "ScopedClock.h"
#include "ScratchWorkingDirectory.h"
#include "SharedThreadPool.h"
#include "WaitUntil.h"

#include <gtest/gtest.h>
#include <oneapi/tbb/parallel_for.h>
#include <oneapi/tbb/partitioner.h>
#include <oneapi/tbb/task_arena.h>
#include <boost/asio/post.hpp>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>

using namespace live_test;
using Action = BiliLiveSession::PresenceAction;

namespace {

// The history database a robot's stop commits is opened in the working
// directory: a scratch one, so that no run sees the rows of the one before.
[[maybe_unused]] const auto* const kScratch =
    ::testing::AddGlobalTestEnvironment(new ScratchWorkingDirectory("corvalen-robot-"));

size_t CountEntries(const char* dir)
{
    size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir)) ++count;
    return count;
}

// Runs one task on every thread of TBB's default arena at once, so every
// worker it will ever use has started.
bool StartEveryTbbWorker()
{
    const int threads = oneapi::tbb::this_task_arena::max_concurrency();
    std::mutex mutex;
    std::condition_variable changed;
    int arrived = 0;
    std::atomic<bool> allIn = true;
    oneapi::tbb::parallel_for(
        0, threads, 1,
        [&](int) {
            std::unique_lock lock(mutex);
            ++arrived;
            changed.notify_all();
            if (!changed.wait_for(lock, 30s, [&] { return arrived == threads; })) allIn = false;
        },
        oneapi::tbb::simple_partitioner());
    return allIn;
}

// Waits until a marker posted to the shared I/O thread has run, behind the
// handlers queued there before it.
bool WaitBehindIoThread()
{
    auto ran = std::make_shared<std::promise<void>>();
    auto done = ran->get_future();
    boost::asio::post(IoManager::GetInstance().GetIoContext(), [ran] { ran->set_value(); });
    return done.wait_for(10s) == std::future_status::ready;
}

class RobotTest : public LiveStreamTest {
protected:
    void SetUp() override
    {
        LiveStreamTest::SetUp();
        static std::atomic<int>* counter = [] {
            auto* c = new std::atomic<int>(0);
            RobotHooks::AddStopHook([c] { ++*c; });
            return c;
        }();
        stopHooks_ = counter;
    }
    std::atomic<int>* stopHooks_ = nullptr;
};

TEST_F(RobotTest, StopClearsTheQueuesEvenWhenTheRunEndedByItself)
{
    LogCapture log;
    live_.SetDanmuInfoReply(StandInHttpServer::Reply{.body = R"({"code":-352,"message":"-352","ttl":1})"});
    auto options = BiliLiveSession::Options{};
    options.baseReconnectDelay = 10ms;
    Robot robot(options);
    robot.Run();
    ASSERT_TRUE(WaitUntil([&] { return !robot.IsRunning(); }));
    const int hooks = *stopHooks_;
    const auto generation = ProcessingMessageThreadPool::GetInstance().GetGeneration();
    robot.Stop();
    EXPECT_TRUE(log.Contains(LogLevel::Error, "liveSessionPtr is nullptr"));
    EXPECT_EQ(*stopHooks_, hooks + 1);
    EXPECT_EQ(ProcessingMessageThreadPool::GetInstance().GetGeneration(), generation + 1);
}

// A run that gave up says why by the time it announces its end; the next
// run starts with nothing to say. Only the run whose auth was accepted is
// linked, and no longer once it stopped.
TEST_F(RobotTest, RunThatGaveUpSaysWhyWhenItAnnouncesItsEnd)
{
    LogCapture log;
    live_.SetServerList({StandInLiveServer::Listed::Stream});
    live_.SetAuthAnswer({.reply = StandInLiveServer::AuthReplyWithCode(-101), .close = true});
    auto options = BiliLiveSession::Options{};
    options.baseReconnectDelay = 20ms;
    std::promise<LiveSessionEnd> announced;
    Robot* self = nullptr;
    std::atomic<int> linkChanges = 0;
    Robot robot(
        options, [&] { announced.set_value(self->EndReason()); }, [&] { ++linkChanges; });
    self = &robot;
    robot.Run();
    auto end = announced.get_future();
    ASSERT_EQ(end.wait_for(20s), std::future_status::ready) << log.Dump();
    const LiveSessionEnd reason = end.get();
    EXPECT_EQ(reason.kind, LiveSessionEnd::Kind::AuthRefused);
    EXPECT_EQ(reason.code, -101);
    EXPECT_FALSE(robot.IsRunning());
    EXPECT_EQ(linkChanges, 0);
    EXPECT_FALSE(robot.IsLinked());

    live_.SetAuthAnswer({.reply = StandInLiveServer::AuthReply()});
    robot.Run();
    EXPECT_EQ(robot.EndReason().kind, LiveSessionEnd::Kind::Stopped);
    ASSERT_TRUE(presence_->WaitForCount(1)) << log.Dump();
    EXPECT_TRUE(WaitUntil([&] { return robot.IsLinked(); }));
    robot.Stop();
    EXPECT_EQ(robot.EndReason().kind, LiveSessionEnd::Kind::Stopped);
    EXPECT_FALSE(robot.IsLinked());
    EXPECT_EQ(linkChanges, 2);
}

TEST_F(RobotTest, DestroyingARunningRobotStopsIt)
{
    LogCapture log;
    {
        Robot robot;
        robot.Run();
        ASSERT_TRUE(presence_->WaitForCount(1));
        EXPECT_TRUE(robot.IsRunning());
    }
    EXPECT_TRUE(log.Contains(LogLevel::Error, "Robot is still running, stopping it now."));
    EXPECT_EQ(Reports(Action::Offline), 1u);
}

// A reconnection whose signing key went stale asks the account for a new one
// and signs its server-list request when that answer comes (here: the
// account's wait limit passes, and the key as it stands is used). Nothing on
// the robot's loop waits for it: 停止 while the account host stays silent
// returns at once.
TEST_F(RobotTest, StopDuringAReconnectionWaitsForNoStaleKey)
{
    LogCapture log;
    ManualClock clock;
    const ScopedClock installed{clock};
    std::optional<StandInHttpServer> accountHost(std::in_place);
    accountHost->Route("GET", "/x/web-interface/nav", StandInHttpServer::Reply{.stall = true});
    Endpoints::Get().Set("biliApiHost", accountHost->Host());
    Endpoints::Get().Set("biliApiPort", accountHost->Port());
    BilibiliConfigLoader::Install();
    struct Restore {
        ~Restore()
        {
            BilibiliConfig::SetAccountLoadHook(nullptr);
            BilibiliConfig::SetRoomOwnerLoadHook(nullptr);
            BilibiliConfig::SetAccountAskHook(nullptr);
            BilibiliConfig::SetRobotRoomHook(nullptr);
        }
    } restore;
    SetWbiMixKeyHook([](WbiMixKeyDone done) { BilibiliConfig::GetInstance().GetWbiMixKey(std::move(done)); });
    // A logged-in answer with the key images: the key is fresh for the first connection.
    ASSERT_TRUE(BilibiliConfig::GetInstance().HandleAccountReply(
        nlohmann::json{{"code", 0},
                       {"data",
                        {{"isLogin", true},
                         {"mid", kRobotUid},
                         {"wbi_img",
                          {{"img_url", "https://i0.hdslb.com/bfs/wbi/7cd084941338484aae1ad9425b84077c.png"},
                           {"sub_url", "https://i0.hdslb.com/bfs/wbi/4932caff0ff746eab6f01bf08b70ac45.png"}}}}}}
            .dump()));
    live_.SetServerList({StandInLiveServer::Listed::Stream});
    Robot robot(FastOptions());
    robot.Run();
    ASSERT_TRUE(presence_->WaitForCount(1)) << log.Dump();

    // Six hours on, the server drops the connection: the reconnection asks for the key.
    clock.Advance(6h);
    live_.Stream().CloseAll();
    ASSERT_TRUE(accountHost->WaitForRequests(1, 10s)) << log.Dump();
    EXPECT_EQ(live_.DanmuInfoRequests().size(), 1u);
    // The account's wait passes: signed with the key as it stands, the try goes on.
    clock.Advance(BilibiliConfigLoader::WaitLimit());
    ASSERT_TRUE(presence_->WaitForCount(2)) << log.Dump();
    EXPECT_TRUE(log.Contains(LogLevel::Error, "future timeout"));
    EXPECT_EQ(live_.BadSignatures(), 0u);

    live_.Stream().CloseAll();
    ASSERT_TRUE(accountHost->WaitForRequests(2, 10s)) << log.Dump();
    auto stopped = std::async(std::launch::async, [&] { robot.Stop(); });
    const bool stoppedWhileSilent = stopped.wait_for(10s) == std::future_status::ready;
    accountHost.reset();  // the account's answer: the request fails
    stopped.wait();
    EXPECT_TRUE(stoppedWhileSilent) << log.Dump();
    EXPECT_FALSE(robot.IsRunning());
    EXPECT_EQ(Reports(Action::Offline), 1u);
}

// Started and stopped again and again, at every point of its start-up: no
// thread, socket or session is left behind.
TEST_F(RobotTest, RepeatedRunsLeaveNoThreadSocketOrSession)
{
    // Let the process-wide threads (shared I/O, worker pool, TBB workers) start first.
    ASSERT_TRUE(StartEveryTbbWorker());
    {
        Robot robot;
        robot.Run();
        // Generous: this test also runs under valgrind.
        ASSERT_TRUE(presence_->WaitForCount(1, 60s));
        robot.Stop();
    }
    ASSERT_TRUE(live_.Platform().WaitForRequests(2, 5s));
    // Counted once that run is over: its stream closed on both ends and a
    // marker through the I/O thread and every worker behind its completions.
    ASSERT_TRUE(WaitUntil([&] { return live_.Stream().OpenConnections() == 0; }));
    ASSERT_TRUE(WaitBehindIoThread());
    ASSERT_TRUE(WaitBehindPool(GetSharedThreadPool(), 4));
    const size_t threads = CountEntries("/proc/self/task");
    const size_t files = CountEntries("/proc/self/fd");

    const int hooks = *stopHooks_;
    constexpr int kRuns = 12;
    for (int i = 0; i < kRuns; ++i) {
        const size_t logins = Reports(Action::Login);
        const size_t connections = live_.Stream().Connections();
        Robot robot;
        robot.Run();
        // Stopped at once, once the stream is connected, or once logged in.
        if (i % 3 == 1) {
            ASSERT_TRUE(WaitUntil([&] { return live_.Stream().Connections() > connections; }));
        } else if (i % 3 == 2) {
            ASSERT_TRUE(WaitUntil([&] { return Reports(Action::Login) > logins; }));
        }
        robot.Stop();
        EXPECT_FALSE(robot.IsRunning());
    }
    EXPECT_EQ(*stopHooks_, hooks + kRuns);
    EXPECT_TRUE(WaitUntil([&] { return CountEntries("/proc/self/task") <= threads; }, 5s))
        << CountEntries("/proc/self/task") << " threads, " << threads << " before";
    EXPECT_TRUE(WaitUntil([&] { return CountEntries("/proc/self/fd") <= files; }, 5s))
        << CountEntries("/proc/self/fd") << " files, " << files << " before";
    EXPECT_TRUE(WaitUntil([&] { return live_.Stream().OpenConnections() == 0; }, 5s));
}

}  // namespace

TEST_F(RobotTest, StopCommitsTheHistoryRowsHandedOverBeforeIt)
{
    auto& database = DataBase::GetInstance();
    ASSERT_TRUE(database.CreateTables());
    ASSERT_TRUE(database.CommitPending());  // the writer makes them
    User viewer;
    viewer.SetUid(808);
    viewer.SetUname("停止前");
    for (int i = 0; i < 50; ++i) ASSERT_TRUE(database.AddDanmaku("停止前的弹幕", viewer));
    Robot robot(BiliLiveSession::Options{});
    robot.Stop();
    // Read through the readers' own connection: the stop commits them (on the background lane).
    EXPECT_TRUE(WaitUntil([&] {
        return database.GetDanmakusByContent(0, std::numeric_limits<std::int64_t>::max(), "停止前的弹幕").size() == 50u;
    }));
}
