#include "Robot.h"

#include "BilibiliConfigLoader.h"
#include "BilibiliMessage.h"
#include "Config.h"
#include "DataBase.h"
#include "IoManager.h"
#include "LiveSessionSupport.h"
#include "LogCapture.h"
#include "ManualClock.h"
#include "MessageDeque.h"
#include "OutgoingTestSupport.h"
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

// The platform's "/msg/send" on the stand-in live API host: a post signed
// with `key()` is taken, any other refused as the platform does (-352).
void RouteDanmakuPosts(StandInLiveServer& live, std::function<std::string()> key)
{
    live.Platform().Route("POST", "/msg/send", [key = std::move(key)](const RecordedRequest& request) {
        std::map<std::string, std::string> params;
        for (const auto& [name, value] : request.form)
            if (name != "w_rid") params.emplace(name, value);
        const bool signedWell = request.Form("w_rid") == SignWbiParams(params, key()).at("w_rid");
        return StandInHttpServer::Reply{
            .status = 200,
            .headers = {{"Content-Type", "application/json; charset=utf-8"}},
            .body = signedWell ? R"({"code":0,"message":"0"})" : R"({"code":-352,"message":"-352"})"};
    });
}

// Posts with the given texts that reached the stand-in, each with its room.
std::vector<std::pair<std::string, std::string>> Posted(StandInLiveServer& live)
{
    std::vector<std::pair<std::string, std::string>> posts;
    for (const auto& request : live.Platform().Requests())
        if (request.path == "/msg/send") posts.emplace_back(*request.Form("msg"), *request.Form("roomid"));
    return posts;
}

// How a queued danmaku left the queue, once told.
class Told {
public:
    MessageDeque::Ended Callback()
    {
        return [this](bool sent) { told_.set_value(sent); };
    }
    std::optional<bool> Within(std::chrono::milliseconds limit)
    {
        if (future_.wait_for(limit) != std::future_status::ready) return std::nullopt;
        return future_.get();
    }

private:
    std::promise<bool> told_;
    std::future<bool> future_ = told_.get_future();
};

// 停止, then 连接房间 in another room, while a thanks waits for the signing
// key or for its back-off after refused posts: the thanks never reaches the
// new room (nor the old one), and whoever queued it is told it was dropped.
// The next run's own danmaku goes into the next run's room.
TEST_F(RobotTest, APostWaitingAtTheStopNeverReachesTheNextRunsRoom)
{
    constexpr std::uint64_t kNextRoom = 5151;
    live_.SetServerList({StandInLiveServer::Listed::Stream});
    RouteDanmakuPosts(live_, [] { return kMixKey; });
    for (const bool waitsForTheKey : {true, false}) {
        SCOPED_TRACE(waitsForTheKey ? "waiting for the key" : "waiting out the back-off");
        LogCapture log;
        BilibiliConfig::GetInstance().SetRoomId(kRoomId);
        Robot first(FastOptions());
        Robot next(FastOptions());
        std::atomic<Robot*> current{&first};
        RobotHooks::SetCurrentRunHook([&] { return current.load()->CurrentRun(); });
        struct ClearHook {
            ~ClearHook() { RobotHooks::SetCurrentRunHook({}); }
        } clearHook;
        std::optional<RefreshedKey> key;
        // The back-off of five refused posts, slept until the test lets it end.
        std::promise<void> backOffEnds;
        std::shared_future<void> backOffEnded = backOffEnds.get_future().share();
        std::atomic<bool> backingOff{false};
        BilibiliMessage sender([&, backOffEnded](std::chrono::seconds) {
            backingOff = true;
            backOffEnded.wait();
        });
        if (!waitsForTheKey)
            for (int i = 0; i < 5; ++i) sender.OnSendResponse(R"({"code":10030,"message":"您发送弹幕的频率过快"})");
        MessageDeque::Options options;
        options.send = [&](const DanmuQueueItem& item) { return sender.SendMessageToBili(item); };
        options.waitGap = [](std::chrono::milliseconds) {};
        MessageDeque queue(Config::GetInstance(), options);

        first.Run();
        ASSERT_TRUE(WaitUntil([&] { return first.IsLinked(); })) << log.Dump();
        if (waitsForTheKey) key.emplace(kMixKey);  // its refresh is out from here
        Told thanks;
        queue.AddMessage("感谢Amy的礼物: 小心心x1", 0, thanks.Callback());
        ASSERT_TRUE(WaitUntil([&] { return waitsForTheKey ? key->Waiting() : backingOff.load(); })) << log.Dump();

        first.Stop();
        queue.Clear();  // the shell's stop hook
        BilibiliConfig::GetInstance().SetRoomId(kNextRoom);
        next.Run();
        current = &next;
        // The next run's server list waits for the same key.
        if (waitsForTheKey) key->Answer();
        ASSERT_TRUE(WaitUntil([&] { return next.IsLinked(); })) << log.Dump();
        backOffEnds.set_value();

        EXPECT_EQ(thanks.Within(10s), std::optional<bool>(false));
        Told marker;
        queue.AddMessage("下一场", 0, marker.Callback());
        EXPECT_EQ(marker.Within(10s), std::optional<bool>(true)) << log.Dump();
        const auto posts = Posted(live_);
        ASSERT_FALSE(posts.empty());
        EXPECT_EQ(posts.back(), std::make_pair(std::string("下一场"), std::to_string(kNextRoom)));
        for (const auto& [text, room] : posts) EXPECT_NE(text, "感谢Amy的礼物: 小心心x1") << room;
        next.Stop();
    }
    BilibiliConfig::GetInstance().SetRoomId(kRoomId);
}

// The platform changes its signing keys during a run (here three times):
// the first request refused for the old key asks the account once and is
// signed again, so the thanks and the sign-in answer go out, the server-list
// request after the link closed connects, and so does 连接房间. One account
// request per change, and the log says the key was refreshed.
TEST_F(RobotTest, ChangedSigningKeysAreTakenUpAtTheirFirstRefusal)
{
    LogCapture log;
    ManualClock clock;
    const ScopedClock installed{clock};
    clock.Advance(BilibiliConfig::kRenewalPause);  // no renewal of another test counts
    const auto images = [](char mark) {
        return std::pair("https://i0.hdslb.com/bfs/wbi/" + std::string(32, mark) + ".png",
                         "https://i0.hdslb.com/bfs/wbi/" + std::string(31, mark) + "0.png");
    };
    std::mutex keyMutex;
    std::pair<std::string, std::string> shown = {"https://i0.hdslb.com/bfs/wbi/7cd084941338484aae1ad9425b84077c.png",
                                                 "https://i0.hdslb.com/bfs/wbi/4932caff0ff746eab6f01bf08b70ac45.png"};
    std::string taken = kMixKey;  // the key the platform takes now
    const auto platformKey = [&] {
        std::lock_guard lock(keyMutex);
        return taken;
    };
    // The platform changes its keys: the account shows the new images, and
    // signed requests take only the new key.
    const auto changeKeys = [&](char mark) {
        std::lock_guard lock(keyMutex);
        shown = images(mark);
        taken = BilibiliConfig::DeriveMixKey(shown.first, shown.second);
        live_.SetMixKey(taken);
    };
    StandInHttpServer accountHost;
    accountHost.Route("GET", "/x/web-interface/nav", [&](const RecordedRequest&) {
        std::lock_guard lock(keyMutex);
        return StandInHttpServer::Reply{
            .status = 200,
            .headers = {{"Content-Type", "application/json; charset=utf-8"}},
            .body = nlohmann::json{{"code", 0},
                                   {"data",
                                    {{"isLogin", true},
                                     {"mid", kRobotUid},
                                     {"wbi_img", {{"img_url", shown.first}, {"sub_url", shown.second}}}}}}
                        .dump()};
    });
    Endpoints::Get().Set("biliApiHost", accountHost.Host());
    Endpoints::Get().Set("biliApiPort", accountHost.Port());
    BilibiliConfigLoader::Install();
    SetWbiMixKeyHook([](WbiMixKeyDone done) { BilibiliConfig::GetInstance().GetWbiMixKey(std::move(done)); });
    SetWbiKeyRenewalHook([](const std::string& refused, WbiKeyRenewed done) {
        BilibiliConfig::GetInstance().RenewWbiMixKey(refused, std::move(done));
    });
    struct Restore {
        ~Restore()
        {
            BilibiliConfig::SetAccountLoadHook(nullptr);
            BilibiliConfig::SetRoomOwnerLoadHook(nullptr);
            BilibiliConfig::SetAccountAskHook(nullptr);
            SetWbiKeyRenewalHook({});
            RobotHooks::SetCurrentRunHook({});
        }
    } restore;
    // The account's answer before the change: the key is fresh.
    ASSERT_TRUE(BilibiliConfig::GetInstance().HandleAccountReply(nlohmann::json{
        {"code", 0},
        {"data",
         {{"isLogin", true}, {"mid", kRobotUid}, {"wbi_img", {{"img_url", shown.first}, {"sub_url", shown.second}}}}}}
                                                                     .dump()));
    live_.SetServerList({StandInLiveServer::Listed::Stream});
    RouteDanmakuPosts(live_, platformKey);
    auto options = FastOptions();
    options.maxReconnectAttempts = 2;
    std::atomic<Robot*> current{nullptr};
    RobotHooks::SetCurrentRunHook([&] {
        Robot* robot = current.load();
        return robot ? robot->CurrentRun() : nullptr;
    });
    BilibiliMessage sender([](std::chrono::seconds) {});
    MessageDeque::Options queueOptions;
    queueOptions.send = [&](const DanmuQueueItem& item) { return sender.SendMessageToBili(item); };
    queueOptions.waitGap = [](std::chrono::milliseconds) {};
    MessageDeque queue(Config::GetInstance(), queueOptions);

    const auto linked = [&](std::size_t logins) { return WaitUntil([&] { return Reports(Action::Login) >= logins; }); };
    Robot robot(options);
    current = &robot;
    robot.Run();
    ASSERT_TRUE(linked(1)) << log.Dump();

    // Posts: the first is refused once and signed again; the second is signed with the new key.
    changeKeys('a');
    Told thanks, signIn;
    queue.AddMessage("感谢Amy的礼物: 小心心x1", 0, thanks.Callback());
    queue.AddMessage("Amy，签到天数:8", 0, signIn.Callback());
    EXPECT_EQ(thanks.Within(10s), std::optional<bool>(true)) << log.Dump();
    EXPECT_EQ(signIn.Within(10s), std::optional<bool>(true)) << log.Dump();
    EXPECT_EQ(accountHost.Requests().size(), 1u);
    const auto posts = Posted(live_);
    ASSERT_EQ(posts.size(), 3u);
    EXPECT_EQ(posts[0].first, posts[1].first);
    EXPECT_EQ(posts[2].first, "Amy，签到天数:8");

    // The link closes: the next try's server list is refused once, then signed anew.
    clock.Advance(BilibiliConfig::kRenewalPause);
    changeKeys('b');
    live_.Stream().CloseAll();
    ASSERT_TRUE(linked(2)) << log.Dump();
    EXPECT_EQ(accountHost.Requests().size(), 2u);

    // 连接房间 after another change.
    robot.Stop();
    clock.Advance(BilibiliConfig::kRenewalPause);
    changeKeys('c');
    Robot next(options);
    current = &next;
    next.Run();
    ASSERT_TRUE(linked(3)) << log.Dump();
    Told later;
    queue.AddMessage("谢谢", 0, later.Callback());
    EXPECT_EQ(later.Within(10s), std::optional<bool>(true)) << log.Dump();

    EXPECT_EQ(accountHost.Requests().size(), 3u) << "one account request per change of the keys";
    EXPECT_EQ(live_.BadSignatures(), 2u);
    EXPECT_EQ(log.Count(LogLevel::Info, "The signing key the platform refused was refreshed from the account"), 3)
        << log.Dump();
    next.Stop();
    current = nullptr;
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
        const auto found = database.GetDanmakusByContent(0, std::numeric_limits<std::int64_t>::max(), "停止前的弹幕");
        return found && found->size() == 50u;
    }));
}
