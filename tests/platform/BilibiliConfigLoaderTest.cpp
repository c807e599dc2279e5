// The account and room requests of the platform session values against a
// loopback stand-in of the platform's API.

#include "BiliRequestHeader.h"
#include "BiliUserInfo.h"
#include "BilibiliConfig.h"
#include "BilibiliConfigLoader.h"
#include "Config.h"
#include "Endpoints.h"
#include "LogCapture.h"
#include "ManualClock.h"
#include "ScopedClock.h"
#include "StandInHttpServer.h"
#include "WaitUntil.h"
#include "WbiSign.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

using nlohmann::json;
using namespace std::chrono_literals;
using Reply = StandInHttpServer::Reply;

namespace {

class BilibiliConfigLoaderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (const char* key : {"biliApiHost", "biliLiveApiHost"}) Endpoints::Get().Set(key, server_.Host());
        for (const char* key : {"biliApiPort", "biliLiveApiPort"}) Endpoints::Get().Set(key, server_.Port());
        BilibiliConfigLoader::Install();
        BilibiliConfigLoader::SetAccountWaitLimit(5s);
        BilibiliConfig::GetInstance().SetRoomId(3);
        // No login cookie of an earlier test is in use: any account answer counts.
        BilibiliConfig::GetInstance().ExpectAccount(0);
    }
    void TearDown() override { BilibiliConfigLoader::SetProfileLookupHook(nullptr); }

    static Reply Json(const json& body)
    {
        return Reply{.status = 200, .headers = {{"Content-Type", "application/json"}}, .body = body.dump()};
    }

    // The robot's profile, naming its own live room.
    static User RobotProfile(std::uint64_t uid, std::uint64_t room)
    {
        User robot;
        robot.FromJson(json{{"mid", uid}, {"name", "robot"}, {"face", ""}, {"live_room", {{"roomid", room}}}});
        return robot;
    }

    StandInHttpServer server_;
};

TEST_F(BilibiliConfigLoaderTest, AccountReplyFillsTheSessionValues)
{
    server_.Route("GET", "/x/web-interface/nav",
                  Json({{"code", 0},
                        {"data",
                         {{"isLogin", true},
                          {"mid", 31415},
                          {"uname", "robot"},
                          {"face", "https://face"},
                          {"wbi_img",
                           {{"img_url", "https://i0.hdslb.com/bfs/wbi/7cd084941338484aae1ad9425b84077c.png"},
                            {"sub_url", "https://i0.hdslb.com/bfs/wbi/4932caff0ff746eab6f01bf08b70ac45.png"}}}}}}));
    ASSERT_TRUE(BilibiliConfig::GetInstance().LoadUID());
    auto& platform = BilibiliConfig::GetInstance();
    EXPECT_EQ(platform.GetUid(), 31415u);
    EXPECT_EQ(Config::GetInstance().GetRobotUname(), "robot");
    EXPECT_TRUE(Config::GetInstance().IsLogined());
    std::string key;
    BilibiliConfig::GetInstance().GetWbiMixKey([&](const std::string& given) { key = given; });
    EXPECT_EQ(key, "ea1db124af3c7062474693fa704f4ff8");
    EXPECT_EQ(server_.Requests().size(), 1u);  // the fresh key needs no second load

    const auto request = server_.Requests().at(0);
    EXPECT_EQ(request.target, "/x/web-interface/nav");
    EXPECT_EQ(request.Header("Referer"), BiliRequestHeader::GetInstance().GetHomePageReferer());
    EXPECT_FALSE(request.Header("Origin"));
    EXPECT_TRUE(request.Header("Cookie"));
    EXPECT_EQ(request.Header("User-Agent"), BiliRequestHeader::GetInstance().GetUserAgent());
}

// A load gives up after its limit; the answer that comes later still
// reaches the account session's listener.
TEST_F(BilibiliConfigLoaderTest, AccountLoadGivesUpAfterItsLimit)
{
    LogCapture log;
    std::promise<LookupAnswer> heard;
    BilibiliConfigLoader::SetAccountAnswerHook([&heard](const LookupAnswer& answer) { heard.set_value(answer); });
    struct Clear {
        ~Clear() { BilibiliConfigLoader::SetAccountAnswerHook(nullptr); }
    } clear;
    BilibiliConfigLoader::SetAccountWaitLimit(200ms);
    server_.Route("GET", "/x/web-interface/nav", Reply{.body = R"({"code":-101})", .delay = 1500ms});
    auto late = heard.get_future();
    EXPECT_FALSE(BilibiliConfig::GetInstance().LoadUID());
    EXPECT_TRUE(log.Contains(LogLevel::Error, "future timeout")) << log.Dump();
    ASSERT_EQ(late.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(late.get().kind, LookupAnswer::Kind::NotLoggedIn);
    BilibiliConfigLoader::SetAccountAnswerHook(nullptr);

    server_.Route("GET", "/x/web-interface/nav", Reply{.status = 500});
    EXPECT_FALSE(BilibiliConfigLoader::LoadAccount());
}

// The room owner is read on the GUI thread too: a room reply that never
// comes ends the load after the same limit as the account reply.
TEST_F(BilibiliConfigLoaderTest, RoomOwnerLoadGivesUpAfterItsLimit)
{
    LogCapture log;
    BilibiliConfigLoader::SetAccountWaitLimit(300ms);
    server_.Route("GET", "/room/v1/Room/get_info", Reply{.stall = true});
    const auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE(BilibiliConfig::GetInstance().LoadLiveAnchorUID());
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
    EXPECT_TRUE(log.Contains(LogLevel::Error, "future timeout")) << log.Dump();
}

TEST_F(BilibiliConfigLoaderTest, RoomReplyNamesTheOwnerAndTheRobotsRoom)
{
    server_.Route("GET", "/room/v1/Room/get_info", Json({{"code", 0}, {"data", {{"uid", 2718}, {"room_id", 3}}}}));
    std::vector<std::uint64_t> asked;
    BilibiliConfigLoader::SetProfileLookupHook([&](std::uint64_t uid, BilibiliConfigLoader::ProfileDone done) {
        asked.push_back(uid);
        done(RobotProfile(uid, 8080));
    });
    ASSERT_TRUE(BilibiliConfig::GetInstance().LoadLiveAnchorUID());
    EXPECT_EQ(Config::GetInstance().GetLiveAnchorUID(), 2718u);
    EXPECT_EQ(asked, std::vector<std::uint64_t>{BilibiliConfig::GetInstance().GetUid()});
    EXPECT_EQ(BilibiliConfig::GetInstance().GetRobotLiveRoomId(), 8080u);

    const auto request = server_.Requests().at(0);
    EXPECT_EQ(request.path, "/room/v1/Room/get_info");
    EXPECT_EQ(request.Query("room_id"), "3");
    EXPECT_EQ(request.Header("Referer"), BiliRequestHeader::GetInstance().GetReferer(3));
    EXPECT_EQ(request.Header("Origin"), BiliRequestHeader::GetInstance().GetOrigin());

    // A missing profile keeps the robot's room; a refused room reply fails.
    BilibiliConfigLoader::SetProfileLookupHook(
        [](std::uint64_t, BilibiliConfigLoader::ProfileDone done) { done(std::nullopt); });
    EXPECT_TRUE(BilibiliConfigLoader::LoadRoomOwner());
    EXPECT_EQ(BilibiliConfig::GetInstance().GetRobotLiveRoomId(), 8080u);
    server_.Route("GET", "/room/v1/Room/get_info", Json({{"code", 60004}, {"message", "直播间不存在"}}));
    EXPECT_FALSE(BilibiliConfigLoader::LoadRoomOwner());
    server_.Route("GET", "/room/v1/Room/get_info", Reply{.status = 404});
    EXPECT_FALSE(BilibiliConfigLoader::LoadRoomOwner());
}

// The room lookup asks for the robot's profile without waiting for it: a
// profile that never answers holds neither the start nor a login. The code
// registration's wait for the robot's own room takes that profile's answer
// when it comes, without asking again.
TEST_F(BilibiliConfigLoaderTest, RoomLookupAsksForTheProfileAndTheRegistrationsWaitTakesItsAnswer)
{
    server_.Route("GET", "/room/v1/Room/get_info", Json({{"code", 0}, {"data", {{"uid", 2718}}}}));
    std::mutex mutex;
    std::vector<BilibiliConfigLoader::ProfileDone> asked;
    std::condition_variable changed;
    // Every profile lookup answers when the test says so.
    BilibiliConfigLoader::SetProfileLookupHook([&](std::uint64_t, BilibiliConfigLoader::ProfileDone done) {
        std::lock_guard lock(mutex);
        asked.push_back(std::move(done));
        changed.notify_all();
    });
    BilibiliConfigLoader::SetAccountWaitLimit(60s);
    auto& platform = BilibiliConfig::GetInstance();
    const std::uint64_t uid = 7100000003ULL;  // whose profile nobody asked for yet
    ASSERT_TRUE(platform.HandleAccountReply(Json({{"code", 0}, {"data", {{"isLogin", true}, {"mid", uid}}}}).body));

    auto lookup = std::async(std::launch::async, [] { return BilibiliConfigLoader::LookupRoomOwner().kind; });
    ASSERT_EQ(lookup.wait_for(10s), std::future_status::ready) << "waited for the profile";
    EXPECT_EQ(lookup.get(), LookupAnswer::Kind::Taken);
    EXPECT_EQ(platform.GetLiveAnchorUID(), 2718u);

    std::promise<std::uint64_t> room;
    BilibiliConfigLoader::AwaitRobotRoom(uid, [&room](std::uint64_t id) { room.set_value(id); });
    auto awaited = room.get_future();
    BilibiliConfigLoader::ProfileDone answer;
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, 10s, [&] { return !asked.empty(); }));
        EXPECT_EQ(asked.size(), 1u) << "the wait joined the profile asked with the room";
        answer = asked.front();
    }
    EXPECT_EQ(awaited.wait_for(0s), std::future_status::timeout);
    answer(RobotProfile(uid, 9090));
    ASSERT_EQ(awaited.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(awaited.get(), 9090u);
    EXPECT_EQ(platform.GetRobotLiveRoomId(uid), 9090u);

    // Known now: the next wait is answered at once, and a room reply asks no profile again.
    std::optional<std::uint64_t> known;
    BilibiliConfigLoader::AwaitRobotRoom(uid, [&known](std::uint64_t id) { known = id; });
    EXPECT_EQ(known, 9090u);
    EXPECT_TRUE(BilibiliConfigLoader::LoadRoomOwner());
    std::lock_guard lock(mutex);
    EXPECT_EQ(asked.size(), 1u);
}

// The registration's wait for the robot's own room under the lookups' rule,
// on the program's clock: a profile that fails is asked again one pause
// after each ask, and an answer that comes after the profile's own 10 s
// (and after the next ask) still names the room; then nothing more is asked.
TEST_F(BilibiliConfigLoaderTest, RegistrationsWaitAsksTheProfileAgainAndTakesALateAnswer)
{
    ManualClock clock;
    const ScopedClock installed{clock};
    Config::GetInstance();  // installs its own key provider first
    SetWbiMixKeyHook([] { return std::string(32, 'k'); });
    BilibiliConfigLoader::SetProfileLookupHook([](std::uint64_t uid, BilibiliConfigLoader::ProfileDone done) {
        BiliUserInfo::LookUpUntilAnswered(uid, std::move(done));
    });
    auto& platform = BilibiliConfig::GetInstance();
    constexpr std::uint64_t kRobot = 7100000001ULL;
    ASSERT_TRUE(platform.HandleAccountReply(Json({{"code", 0}, {"data", {{"isLogin", true}, {"mid", kRobot}}}}).body));
    std::atomic<int> asks{0};
    // The second ask's answer comes 3 s later in real time, while the test
    // moves the program's clock 20 s on: past its own 10 s and the next ask.
    server_.Route("GET", "/x/space/wbi/acc/info", [&](const RecordedRequest&) {
        if (asks++ != 1) return Reply{.status = 500};
        auto late =
            Json({{"code", 0},
                  {"data", {{"mid", kRobot}, {"name", "robot"}, {"face", ""}, {"live_room", {{"roomid", 9191}}}}}});
        late.delay = 3s;
        return late;
    });

    std::promise<std::uint64_t> room;
    BilibiliConfigLoader::AwaitRobotRoom(kRobot, [&room](std::uint64_t id) { room.set_value(id); });
    auto awaited = room.get_future();
    ASSERT_TRUE(WaitUntil([&] { return server_.Requests().size() == 1; }));
    for (int ask = 2; ask <= 3; ++ask) {
        clock.Advance(BilibiliConfigLoader::kProfileRetryPause);
        ASSERT_TRUE(WaitUntil([&] { return static_cast<int>(server_.Requests().size()) == ask; })) << ask;
    }
    clock.Advance(BilibiliConfigLoader::kProfileRetryPause);  // 20 s after the second ask
    EXPECT_EQ(awaited.wait_for(0s), std::future_status::timeout) << "answered by a failure";
    ASSERT_EQ(awaited.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(awaited.get(), 9191u);
    EXPECT_EQ(platform.GetRobotLiveRoomId(kRobot), 9191u);
    const std::size_t asked = server_.Requests().size();
    clock.Advance(3 * BilibiliConfigLoader::kProfileRetryPause);
    EXPECT_FALSE(WaitUntil([&] { return server_.Requests().size() > asked; }, 300ms)) << "asked after the answer";
}

// The wait ends without a room when none can be had in this run: another
// account is logged in by the next ask, or an account answer names another
// account, the platform says the login is not valid, or the profile names no
// live room.
TEST_F(BilibiliConfigLoaderTest, RobotRoomWaitEndsWithoutARoomForAnAccountWithoutOneOrLoggedOut)
{
    ManualClock clock;
    const ScopedClock installed{clock};
    auto& platform = BilibiliConfig::GetInstance();
    constexpr std::uint64_t kRobot = 7100000002ULL;
    ASSERT_TRUE(platform.HandleAccountReply(Json({{"code", 0}, {"data", {{"isLogin", true}, {"mid", kRobot}}}}).body));
    platform.SetRobotLiveRoomId(kRobot, 0);
    std::optional<User> profile;
    BilibiliConfigLoader::SetProfileLookupHook(
        [&profile](std::uint64_t, BilibiliConfigLoader::ProfileDone done) { done(profile); });

    std::optional<std::uint64_t> room;
    BilibiliConfigLoader::AwaitRobotRoom(kRobot, [&room](std::uint64_t id) { room = id; });
    EXPECT_FALSE(room) << "the profile failed: asked again at the pause";
    ASSERT_TRUE(platform.HandleAccountReply(Json({{"code", 0}, {"data", {{"isLogin", true}, {"mid", 99}}}}).body));
    clock.Advance(BilibiliConfigLoader::kProfileRetryPause);
    EXPECT_EQ(room, 0u);

    // An account answer naming another account ends it at once, so that
    // account's own registration does not wait behind it for the next ask.
    ASSERT_TRUE(platform.HandleAccountReply(Json({{"code", 0}, {"data", {{"isLogin", true}, {"mid", kRobot}}}}).body));
    room.reset();
    BilibiliConfigLoader::AwaitRobotRoom(kRobot, [&room](std::uint64_t id) { room = id; });
    EXPECT_FALSE(room);
    server_.Route("GET", "/x/web-interface/nav", Json({{"code", 0}, {"data", {{"isLogin", true}, {"mid", 98}}}}));
    EXPECT_EQ(BilibiliConfigLoader::LookupAccount().kind, LookupAnswer::Kind::Taken);
    EXPECT_EQ(room, 0u);

    ASSERT_TRUE(platform.HandleAccountReply(Json({{"code", 0}, {"data", {{"isLogin", true}, {"mid", kRobot}}}}).body));
    room.reset();
    clock.Advance(BilibiliConfigLoader::kProfileRetryPause);
    BilibiliConfigLoader::AwaitRobotRoom(kRobot, [&room](std::uint64_t id) { room = id; });
    EXPECT_FALSE(room);
    server_.Route("GET", "/x/web-interface/nav", Json({{"code", -101}, {"message", "账号未登录"}}));
    EXPECT_EQ(BilibiliConfigLoader::LookupAccount().kind, LookupAnswer::Kind::NotLoggedIn);
    EXPECT_EQ(room, 0u);

    profile = RobotProfile(kRobot, 0);
    room.reset();
    clock.Advance(BilibiliConfigLoader::kProfileRetryPause);
    BilibiliConfigLoader::AwaitRobotRoom(kRobot, [&room](std::uint64_t id) { room = id; });
    EXPECT_EQ(room, 0u);
}

// A profile that names another account than the one asked for (a reply
// not for this request) names no room of the robot's: nothing is stored and
// no wait is answered with that room, which is another streamer's; the
// profile is asked again at the pause, and its own answer counts.
TEST_F(BilibiliConfigLoaderTest, AProfileNamingAnotherAccountIsNotTheRobotsRoom)
{
    ManualClock clock;
    const ScopedClock installed{clock};
    auto& platform = BilibiliConfig::GetInstance();
    constexpr std::uint64_t kRobot = 7100000004ULL;
    ASSERT_TRUE(platform.HandleAccountReply(Json({{"code", 0}, {"data", {{"isLogin", true}, {"mid", kRobot}}}}).body));
    platform.SetRobotLiveRoomId(kRobot, 0);
    std::mutex mutex;
    std::optional<User> profile = RobotProfile(4242, 5151);
    std::atomic<int> asks{0};
    BilibiliConfigLoader::SetProfileLookupHook([&](std::uint64_t, BilibiliConfigLoader::ProfileDone done) {
        std::optional<User> answer;
        {
            std::lock_guard lock(mutex);
            answer = profile;
        }
        done(answer);
        ++asks;
    });

    std::atomic<std::uint64_t> room{1};  // 1: not answered
    BilibiliConfigLoader::AwaitRobotRoom(kRobot, [&room](std::uint64_t id) { room = id; });
    ASSERT_EQ(asks, 1);
    EXPECT_EQ(room, 1u) << "answered with another account's room";
    EXPECT_EQ(platform.GetRobotLiveRoomId(kRobot), 0u);

    {
        std::lock_guard lock(mutex);
        profile = RobotProfile(kRobot, 6161);
    }
    clock.Advance(BilibiliConfigLoader::kProfileRetryPause);
    ASSERT_TRUE(WaitUntil([&] { return room != 1u; }));
    EXPECT_EQ(room, 6161u);
    EXPECT_EQ(platform.GetRobotLiveRoomId(kRobot), 6161u);
}

}  // namespace

// One rule reads both lookups' answers: only "not logged in" is a logout,
// only a code saying the thing asked for does not exist is final, and
// everything else is out of reach: silence, an HTTP error, a page that is no
// reply, and a code about the request (risk control, interception, rate
// limits), which keeps its code and words for the log.
TEST_F(BilibiliConfigLoaderTest, OneRuleReadsTheAccountAndTheRoomAnswers)
{
    using Kind = LookupAnswer::Kind;
    LogCapture log;
    BilibiliConfigLoader::SetAccountWaitLimit(300ms);
    struct Case {
        const char* what;
        Reply reply;
        Kind kind;
        int code = 0;
        std::string message = {};
    };
    const Case cases[] = {
        {"logged in", Json({{"code", 0}, {"data", {{"isLogin", true}, {"mid", 31415}}}}), Kind::Taken},
        {"code -101", Json({{"code", -101}, {"message", "账号未登录"}, {"data", {{"isLogin", false}}}}),
         Kind::NotLoggedIn, -101},
        {"isLogin false", Json({{"code", 0}, {"data", {{"isLogin", false}}}}), Kind::NotLoggedIn, -101},
        {"intercepted", Json({{"code", -412}, {"message", "请求被拦截"}}), Kind::NoAnswer, -412, "请求被拦截"},
        {"risk control", Json({{"code", -352}, {"message", "风控校验失败"}}), Kind::NoAnswer, -352, "风控校验失败"},
        {"rate limited", Json({{"code", -799}, {"msg", "请求过于频繁，请稍后再试"}}), Kind::NoAnswer, -799,
         "请求过于频繁，请稍后再试"},
        {"an unknown code", Json({{"code", 19002001}}), Kind::NoAnswer, 19002001},
        {"HTTP 500", Reply{.status = 500, .body = R"({"code":-101})"}, Kind::NoAnswer},
        {"no JSON", Reply{.body = "<html>busy</html>"}, Kind::NoAnswer},
        {"silent", Reply{.stall = true}, Kind::NoAnswer},
    };
    const std::string nav = "/x/web-interface/nav", room = "/room/v1/Room/get_info";
    const auto expect = [&](const Case& c, const std::string& path) {
        SCOPED_TRACE(c.what);
        server_.Route("GET", path, c.reply);
        const LookupAnswer answer =
            path == nav ? BilibiliConfigLoader::LookupAccount() : BilibiliConfigLoader::LookupRoomOwner();
        EXPECT_EQ(answer.kind, c.kind);
        EXPECT_EQ(answer.code, c.code);
        EXPECT_EQ(answer.message, c.message);
    };
    for (const auto& c : cases) expect(c, nav);
    const Case rooms[] = {
        {"room not found", Json({{"code", 1}, {"msg", "未找到该房间"}}), Kind::Refused, 1, "未找到该房间"},
        {"no such live room", Json({{"code", 60004}, {"message", "直播间不存在"}}), Kind::Refused, 60004,
         "直播间不存在"},
        {"nothing there", Json({{"code", -404}, {"message", "啥都木有"}}), Kind::Refused, -404, "啥都木有"},
        {"room asked under risk control", Json({{"code", -352}, {"message", "风控校验失败"}}), Kind::NoAnswer, -352,
         "风控校验失败"},
        {"room asked from an intercepted address", Json({{"code", -412}, {"message", "请求被拦截"}}), Kind::NoAnswer,
         -412, "请求被拦截"},
        {"room asked logged out", Json({{"code", -101}, {"message", "账号未登录"}}), Kind::NotLoggedIn, -101},
    };
    for (const auto& c : rooms) expect(c, room);
    server_.Route("GET", "/room/v1/Room/get_info", Json({{"code", 0}, {"data", {{"uid", 2718}}}}));
    EXPECT_EQ(BilibiliConfigLoader::LookupRoomOwner().kind, Kind::Taken);
    server_.Route("GET", "/room/v1/Room/get_info", Reply{.stall = true});
    EXPECT_EQ(BilibiliConfigLoader::LookupRoomOwner().kind, Kind::NoAnswer);
}
