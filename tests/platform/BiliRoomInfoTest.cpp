// Room status: the accept rules of the reply, the 300 s cache, the gift
// catalogue load that every accepted reply starts, and the cached question
// that never waits. Also the check that no wait reaches the shared pool.

#include "BiliLogin.h"
#include "BiliRoomInfo.h"
#include "BiliUserInfo.h"
#include "BilibiliConfig.h"
#include "BilibiliConfigLoader.h"
#include "HttpClient.h"
#include "LogCapture.h"
#include "ManualClock.h"
#include "PlatformRequest.h"
#include "PoolWaitCheck.h"
#include "RunOnSharedPool.h"
#include "ScopedClock.h"
#include "SharedThreadPool.h"
#include "StandInPlatform.h"
#include "WaitUntil.h"

#include <gtest/gtest.h>
#include <boost/asio/post.hpp>

#include <atomic>
#include <future>
#include <thread>
#include <vector>

using nlohmann::json;
using namespace std::chrono_literals;

namespace {

json Reply(int liveStatus)
{
    return {{"code", 0},
            {"msg", "ok"},
            {"message", "ok"},
            {"data",
             {{"attention", 5000000000ULL},
              {"online", 12},
              {"live_status", liveStatus},
              {"parent_area_id", 9},
              {"area_id", 371}}}};
}

class BiliRoomInfoTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        platform_.Route("GET", "/xlive/web-room/v1/giftPanel/roomGiftList",
                        StandInPlatform::Json({{"code", 0}, {"data", nullptr}}));
    }

    ManualClock clock_;
    ScopedClock installedClock_{clock_};  // after the clock it installs
    StandInPlatform platform_;
    std::shared_ptr<BiliRoomInfo> room_ = std::make_shared<BiliRoomInfo>(21452505);
};

}  // namespace

TEST_F(BiliRoomInfoTest, AcceptRulesFieldByField)
{
    struct Case {
        const char* what;
        std::function<void(json&)> change;
        bool accepted;
    } cases[] = {
        {"as sent", [](json&) {}, true},
        {"code not 0", [](json& r) { r["code"] = 1; }, false},
        {"code as text", [](json& r) { r["code"] = "0"; }, false},
        {"msg not ok", [](json& r) { r["msg"] = "fine"; }, false},
        {"msg missing", [](json& r) { r.erase("msg"); }, false},
        {"data not object", [](json& r) { r["data"] = json::array(); }, false},
        {"live_status as text", [](json& r) { r["data"]["live_status"] = "1"; }, false},
        {"area_id missing", [](json& r) { r["data"].erase("area_id"); }, false},
        {"online fraction", [](json& r) { r["data"]["online"] = 1.5; }, false},
        {"top level array", [](json& r) { r = json::array({1}); }, false},
    };
    for (const auto& c : cases) {
        json reply = Reply(1);
        c.change(reply);
        platform_.Route("GET", "/room/v1/Room/get_info", StandInPlatform::Json(reply));
        EXPECT_EQ(room_->GetRoomInfo(), c.accepted) << c.what;
    }
    EXPECT_EQ(room_->GetAttention(), 5000000000ULL);
    EXPECT_EQ(room_->GetAreaId(), 371);

    platform_.Route("GET", "/room/v1/Room/get_info", StandInPlatform::Text("not json"));
    LogCapture log;
    EXPECT_FALSE(room_->GetRoomInfo());
    EXPECT_TRUE(log.Contains(LogLevel::Error, "Room info reply is not JSON"));

    const auto request = platform_.RequestsFor("/room/v1/Room/get_info").back();
    EXPECT_EQ(request.rawQuery, "room_id=21452505");
    EXPECT_EQ(request.Header("Referer"), "https://live.bilibili.com/21452505");
    EXPECT_EQ(request.Header("sec-fetch-site"), "same-site");
}

TEST_F(BiliRoomInfoTest, CachesForThreeHundredSecondsAndReloadsTheCatalogue)
{
    platform_.Route("GET", "/room/v1/Room/get_info", StandInPlatform::Json(Reply(1)));
    EXPECT_TRUE(room_->IsLiving()) << "the first query always asks";
    clock_.Advance(300s);
    EXPECT_TRUE(room_->IsLiving());
    EXPECT_EQ(platform_.RequestsFor("/room/v1/Room/get_info").size(), 1u);

    platform_.Route("GET", "/room/v1/Room/get_info", StandInPlatform::Json(Reply(2)));
    clock_.Advance(1s);
    EXPECT_FALSE(room_->IsLiving()) << "live_status 2 is not on air";
    EXPECT_EQ(platform_.RequestsFor("/room/v1/Room/get_info").size(), 2u);

    // Every accepted reply loaded the catalogue of this room's areas.
    ASSERT_TRUE(platform_.WaitForRequests(4, 5s));
    const auto catalogue = platform_.RequestsFor("/xlive/web-room/v1/giftPanel/roomGiftList");
    ASSERT_EQ(catalogue.size(), 2u);
    EXPECT_EQ(catalogue[0].Query("room_id"), "21452505");
    EXPECT_EQ(catalogue[0].Query("area_parent_id"), "9");
    EXPECT_EQ(catalogue[0].Query("area_id"), "371");
    EXPECT_EQ(catalogue[0].Query("platform"), "pc");
    EXPECT_EQ(catalogue[0].Header("Referer"), "https://live.bilibili.com");

    // A failing refresh answers from the cache with a WARNING.
    LogCapture log;
    platform_.Route("GET", "/room/v1/Room/get_info", StandInPlatform::Text("", 500));
    clock_.Advance(301s);
    EXPECT_FALSE(room_->IsLiving());
    EXPECT_TRUE(log.Contains(LogLevel::Warning, "Failed to get room info, using cached state: not living"));
}

TEST_F(BiliRoomInfoTest, StalledReplyTimesOut)
{
    LogCapture log;
    room_->SetWaitLimit(200ms);
    platform_.Route("GET", "/room/v1/Room/get_info", StandInHttpServer::Reply{.stall = true});
    EXPECT_FALSE(room_->GetRoomInfo());
    EXPECT_TRUE(log.Contains(LogLevel::Error, "Failed to get room info: timeout"));
}

// The cached question never waits: it answers what is known and leaves one
// refresh in flight, however many threads ask; the answer, once accepted,
// is what the next question gets and what the listener hears.
TEST_F(BiliRoomInfoTest, CachedAnswerNeverWaitsAndKeepsOneRequestOut)
{
    std::atomic<int> heard{0};
    room_->SetOnLiveState([&](bool living, bool) { heard += living ? 1 : 100; });
    auto slow = StandInPlatform::Json(Reply(1));
    slow.delay = 500ms;
    platform_.Route("GET", "/room/v1/Room/get_info", slow);

    std::vector<std::thread> askers;
    std::atomic<int> living{0};
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 4; ++i)
        askers.emplace_back([&] {
            for (int n = 0; n < 25; ++n) living += room_->LivingFromCache();
        });
    for (auto& asker : askers) asker.join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 400ms) << "an asker waited for the reply";
    EXPECT_EQ(living, 0) << "nothing known yet";

    ASSERT_TRUE(WaitUntil([&] { return heard.load() == 1; })) << heard.load();
    EXPECT_TRUE(room_->LivingFromCache());
    EXPECT_EQ(room_->GetOnline(), 12u);
    EXPECT_EQ(platform_.RequestsFor("/room/v1/Room/get_info").size(), 1u);

    // Stale again: the last state answers, one refresh goes out.
    platform_.Route("GET", "/room/v1/Room/get_info", StandInHttpServer::Reply{.stall = true});
    clock_.Advance(301s);
    for (int n = 0; n < 10; ++n) EXPECT_TRUE(room_->LivingFromCache());
    ASSERT_TRUE(platform_.WaitForRequests(2 + 1, 5s));  // the catalogue load of the first reply counts too
    EXPECT_FALSE(platform_.WaitForRequests(2 + 2, 300ms));
    EXPECT_EQ(platform_.RequestsFor("/room/v1/Room/get_info").size(), 2u);
    room_->SetOnLiveState(nullptr);
}

// A host whose replies fail at once is asked again only after the retry
// pause, however often the stale state is asked for meanwhile.
TEST_F(BiliRoomInfoTest, FailingHostIsAskedOncePerRetryPause)
{
    const std::string path = "/room/v1/Room/get_info";
    platform_.Route("GET", path, StandInPlatform::Text("not json"));
    LogCapture log;
    for (int second = 0; second < 25; ++second) {
        for (int n = 0; n < 2; ++n) {
            const std::size_t before = platform_.RequestsFor(path).size();
            EXPECT_FALSE(room_->LivingFromCache());
            // A refresh it started ends before the next question.
            if (platform_.WaitForRequests(before + 1, 50ms))
                ASSERT_TRUE(WaitUntil([&] {
                    return log.Count(LogLevel::Error, "Room info reply is not JSON") == static_cast<int>(before) + 1;
                }));
        }
        clock_.Advance(1s);
    }
    ASSERT_TRUE(platform_.WaitForRequests(3, 5s));
    EXPECT_EQ(platform_.RequestsFor(path).size(), 3u) << "at 0, 10 and 20 s";
}

// The state belongs to the room it was asked for. A switch forgets the old
// room's state, and a reply for the old room that lands after the switch
// (here after the new room's own answer) sets nothing.
TEST_F(BiliRoomInfoTest, ReplyForARoomLeftBehindSetsNothing)
{
    constexpr std::uint64_t kOld = 21452505, kNew = 7;
    std::atomic<int> oldDelayMs{0};
    platform_.Route("GET", "/room/v1/Room/get_info", [&](const RecordedRequest& request) {
        if (request.rawQuery == "room_id=7") return StandInPlatform::Json(Reply(2));
        auto reply = StandInPlatform::Json(Reply(1));
        reply.delay = std::chrono::milliseconds(oldDelayMs.load());
        return reply;
    });
    std::atomic<int> heardLive{0}, heardOff{0};
    room_->SetOnLiveState([&](bool living, bool) { ++(living ? heardLive : heardOff); });
    const auto roomRequests = [&] { return platform_.RequestsFor("/room/v1/Room/get_info").size(); };

    ASSERT_TRUE(room_->GetRoomInfo());
    room_->SetRoomId(kOld);
    EXPECT_TRUE(room_->LivingFromCache()) << "the same room keeps its state";

    room_->SetRoomId(kNew);
    EXPECT_EQ(room_->GetAreaId(), 0) << "the old room's figures";
    EXPECT_FALSE(room_->LivingFromCache()) << "the old room's live state";
    ASSERT_TRUE(WaitUntil([&] { return heardOff.load() == 1; }));

    // Back to the old room, whose answer is slow this time; on to the new
    // room before it lands.
    oldDelayMs = 300;
    room_->SetRoomId(kOld);
    EXPECT_FALSE(room_->LivingFromCache());
    ASSERT_TRUE(WaitUntil([&] { return roomRequests() == 3; }));
    LogCapture log;
    room_->SetRoomId(kNew);
    EXPECT_FALSE(room_->LivingFromCache());
    ASSERT_TRUE(WaitUntil(
        [&] { return heardLive.load() > 1 || log.CountContaining(LogLevel::Info, "the room is now 7") > 0; }));
    EXPECT_EQ(heardLive.load(), 1) << "the old room's late answer was heard";
    EXPECT_EQ(heardOff.load(), 2);
    EXPECT_FALSE(room_->LivingFromCache()) << "the old room's late answer set the new room's state";
    EXPECT_EQ(roomRequests(), 4u) << "the new room's state is fresh";
    room_->SetOnLiveState(nullptr);
}

// A test build turns a wait on the shared worker pool into an abort that
// names the waiting call and its caller; the program only waits.
TEST(PoolWaitCheckTest, BlockingRequestsOnTheSharedPoolAbortNamingTheCaller)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    ASSERT_TRUE(PoolWaitCheck::AbortsOnPoolWait()) << "the test main switches the check on";
    BilibiliConfigLoader::Install();
    StandInPlatform platform;
    platform.Route("GET", "/room/v1/Room/get_info", StandInHttpServer::Reply{.stall = true});
    const Url url = PlatformRequest::LiveApi("/room/v1/Room/get_info");
    const auto login = MakeBiliLogin();
    login->SetWaitLimit(100ms);
    const auto accountWait = BilibiliConfigLoader::WaitLimit();
    BilibiliConfigLoader::SetAccountWaitLimit(100ms);
    const struct {
        const char* name;
        std::function<void()> wait;
    } waits[] = {
        {"BiliRoomInfo::GetRoomInfo", [] { std::make_shared<BiliRoomInfo>(1)->GetRoomInfo(); }},
        {"PlatformRequest::GetAndWait", [&] { PlatformRequest::GetAndWait(url, url.GetTarget(), {}, 100ms); }},
        {"HttpClient::Send", [&] { HttpClient::Send(HttpRequest{.url = url}, 100ms); }},
        {"BiliLogin::GetLoginUrl", [&] { login->GetLoginUrl(); }},
        {"BiliLogin::GetLoginUrl", [&] { QRcode_free(login->GetLoginQRCode()); }},
        {"BiliLogin::PollConfirmation", [&] { login->PollConfirmation(login->BeginScan()); }},
        {"BiliLogin::PollConfirmation", [&] { login->ConfirmLogin(); }},
        {"BiliLogin::PollConfirmation", [&] { login->GetLoginInfo(); }},
        {"BiliLogin::CompleteLogin", [&] { login->CompleteLogin(login->BeginScan(), {"SESSDATA=s"}); }},
        {"BilibiliConfigLoader::LookupAccount", [] { BilibiliConfigLoader::LookupAccount(100ms); }},
        {"BilibiliConfigLoader::LookupAccount", [] { BilibiliConfigLoader::LoadAccount(); }},
        {"BilibiliConfigLoader::LookupRoomOwner", [] { BilibiliConfigLoader::LookupRoomOwner(100ms); }},
        {"BilibiliConfigLoader::LookupRoomOwner", [] { BilibiliConfigLoader::LoadRoomOwner(); }},
        // Through the platform values' loaders, installed by the start-up wiring.
        {"BilibiliConfigLoader::LookupAccount", [] { BilibiliConfig::GetInstance().LoadUID(); }},
        {"BilibiliConfigLoader::LookupRoomOwner", [] { BilibiliConfig::GetInstance().LoadLiveAnchorUID(); }},
        {"BiliUserInfo::GetUserInfoByUid", [] { BiliUserInfo(1).GetUserInfoByUid(); }},
    };
    for (const auto& [name, wait] : waits) {
        SCOPED_TRACE(name);
        EXPECT_DEATH(RunOnSharedPool(wait), std::string(name) +
                                                " waits on a thread of the shared worker pool, called from "
                                                ".*BiliRoomInfoTest.cpp");
    }

    // Switched off, as in the program: the same wait runs its course.
    PoolWaitCheck::AbortOnPoolWait(false);
    std::optional<PlatformRequest::WaitResult> result;
    RunOnSharedPool([&] { result = PlatformRequest::GetAndWait(url, url.GetTarget(), {}, 100ms); });
    PoolWaitCheck::AbortOnPoolWait(true);
    BilibiliConfigLoader::SetAccountWaitLimit(accountWait);
    ASSERT_TRUE(result);
    EXPECT_TRUE(result->timedOut);
}
