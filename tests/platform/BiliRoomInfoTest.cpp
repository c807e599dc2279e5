// Room status: the accept rules of the reply, the 300 s cache and the gift
// catalogue load that every accepted reply starts.

#include "BiliRoomInfo.h"
#include "LogCapture.h"
#include "ManualClock.h"
#include "ScopedClock.h"
#include "StandInPlatform.h"

#include <gtest/gtest.h>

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
