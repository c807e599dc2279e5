// User profiles (signed request) and avatars as Base64.

#include "BiliUserFace.h"
#include "BiliUserInfo.h"
#include "LogCapture.h"
#include "ManualClock.h"
#include "PlatformTestSupport.h"
#include "ScopedClock.h"
#include "StandInPlatform.h"
#include "WaitUntil.h"
#include "WbiSign.h"

#include <gtest/gtest.h>

#include <atomic>

using nlohmann::json;
using namespace std::chrono_literals;

TEST(BiliUserInfoTest, ProfileRequestIsSignedAndRead)
{
    StandInPlatform platform;
    // The settings store installs its own key provider when first used.
    SetWbiMixKeyHook([] { return std::string(PlatformTest::kMixKey); });
    platform.Route("GET", "/x/space/wbi/acc/info",
                   StandInPlatform::Json({{"code", 0},
                                          {"data",
                                           {{"mid", 5000000002ULL},
                                            {"name", "主播"},
                                            {"face", platform.BaseUrl() + "/face.jpg"},
                                            {"live_room", {{"roomid", 21452505}}}}}}));
    const auto user = BiliUserInfo(5000000002ULL).GetUserInfoByUid();
    ASSERT_TRUE(user);
    EXPECT_EQ(user->GetUid(), 5000000002ULL);
    EXPECT_EQ(user->GetUname(), "主播");
    EXPECT_EQ(user->GetRoomId(), 21452505u);

    const auto request = platform.RequestsFor("/x/space/wbi/acc/info").at(0);
    EXPECT_EQ(request.Query("mid"), "5000000002");
    EXPECT_TRUE(PlatformTest::SignatureValid(request)) << request.rawQuery;
    EXPECT_EQ(request.Header("Referer"), "https://space.bilibili.com");
    EXPECT_FALSE(request.Header("Origin"));

    platform.Route("GET", "/face.jpg", StandInHttpServer::Reply{.body = std::string("\xff\xd8\xff", 3)});
    const auto face = BiliUserFace(5000000002ULL).GetFaceBase64();
    ASSERT_TRUE(face);
    EXPECT_EQ(face->first, platform.BaseUrl() + "/face.jpg");
    EXPECT_EQ(face->second, "/9j/");
}

// A profile request refused for its signing key (-352: the platform changed
// its keys) is signed once more with the key the account gives now; without
// another key it fails, and it is never sent a third time.
TEST(BiliUserInfoTest, ProfileRefusedForItsKeyIsSignedAgainOnce)
{
    StandInPlatform platform;
    SetWbiMixKeyHook([] { return std::string(PlatformTest::kMixKey); });
    const std::string newKey = "0123456789abcdef0123456789abcdef";
    platform.Route("GET", "/x/space/wbi/acc/info", [&](const RecordedRequest& request) {
        if (!PlatformTest::SignatureValid(request, newKey))
            return StandInPlatform::Json({{"code", -352}, {"message", "-352"}});
        return StandInPlatform::Json({{"code", 0}, {"data", {{"mid", 9}, {"name", "主播"}, {"face", "http://f"}}}});
    });
    struct Case {
        const char* name;
        std::optional<std::string> renewed;
        bool found;
        std::size_t requests;
    };
    const Case cases[] = {
        {"renewed", newKey, true, 2},
        {"no other key", std::nullopt, false, 1},
        {"another key, refused too", std::string(32, 'f'), false, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> refused;
        SetWbiKeyRenewalHook([&](const std::string& key, WbiKeyRenewed done) {
            refused.push_back(key);
            done(c.renewed);
        });
        const std::size_t before = platform.RequestsFor("/x/space/wbi/acc/info").size();
        const auto user = BiliUserInfo(9).GetUserInfoByUid();
        SetWbiKeyRenewalHook({});
        EXPECT_EQ(user.has_value(), c.found);
        EXPECT_EQ(refused, std::vector<std::string>{PlatformTest::kMixKey});
        EXPECT_EQ(platform.RequestsFor("/x/space/wbi/acc/info").size() - before, c.requests);
    }
}

TEST(BiliUserInfoTest, ProfileFailures)
{
    StandInPlatform platform;
    struct Case {
        StandInHttpServer::Reply reply;
        const char* error;
    } cases[] = {
        {StandInPlatform::Json({{"code", -404}}), "Response code is not 0"},
        {StandInPlatform::Json({{"code", "0"}}), "Response code is not 0"},
        {StandInPlatform::Json({{"code", 0}, {"data", nullptr}}), "Response data is invalid"},
        {StandInPlatform::Json({{"code", 0}, {"data", {{"mid", 1}, {"face", ""}}}}),
         "Failed to load user info from json"},
        {StandInPlatform::Text("<html>"), "User info reply is not JSON"},
        {StandInPlatform::Text("", 502), "Failed to get response"},
    };
    for (const auto& c : cases) {
        LogCapture log;
        platform.Route("GET", "/x/space/wbi/acc/info", c.reply);
        EXPECT_FALSE(BiliUserInfo(1).GetUserInfoByUid()) << c.error;
        EXPECT_TRUE(log.Contains(LogLevel::Error, c.error)) << log.Dump();
    }

    // An empty face address sends no picture request; an empty picture fails.
    LogCapture log;
    platform.Route("GET", "/x/space/wbi/acc/info",
                   StandInPlatform::Json({{"code", 0}, {"data", {{"mid", 1}, {"name", "n"}, {"face", ""}}}}));
    EXPECT_FALSE(BiliUserFace(1).GetFaceBase64());
    EXPECT_TRUE(log.Contains(LogLevel::Error, "Face URL is empty"));
    platform.Route(
        "GET", "/x/space/wbi/acc/info",
        StandInPlatform::Json(
            {{"code", 0}, {"data", {{"mid", 1}, {"name", "n"}, {"face", platform.BaseUrl() + "/empty.jpg"}}}}));
    platform.Route("GET", "/empty.jpg", StandInHttpServer::Reply{});
    EXPECT_FALSE(BiliUserFace(1).GetFaceBase64());
    EXPECT_TRUE(log.Contains(LogLevel::Error, "Failed to get face image data"));

    BiliUserInfo::SetWaitLimit(200ms);
    platform.Route("GET", "/x/space/wbi/acc/info", StandInHttpServer::Reply{.stall = true});
    EXPECT_FALSE(BiliUserInfo(1).GetUserInfoByUid());
    EXPECT_TRUE(log.Contains(LogLevel::Error, "GetUserInfoByUid timed out after 10 seconds"));
    BiliUserInfo::SetWaitLimit(10s);
}

// A flood of profile lookups that all fail (one per viewer of a busy room):
// within a second each failure's lines come once per call site, not once per
// lookup.
TEST(BiliUserInfoTest, AFloodOfFailedLookupsWritesOneLineASecondPerCallSite)
{
    ManualClock clock;  // still: the whole flood falls within one second
    const ScopedClock installed{clock};
    StandInPlatform platform;
    SetWbiMixKeyHook([] { return std::string(PlatformTest::kMixKey); });
    const StandInHttpServer::Reply cases[] = {
        StandInPlatform::Json({{"code", -404}}),
        StandInPlatform::Json({{"code", 0}, {"data", {{"mid", 1}, {"face", ""}}}}),
        StandInPlatform::Text("<html>"),
        StandInPlatform::Text("", 502),
    };
    constexpr int kLookups = 40;
    static std::uint64_t nextUid = 7000;  // a lookup of its own for each
    for (const auto& reply : cases) {
        LogCapture log;
        platform.Route("GET", "/x/space/wbi/acc/info", reply);
        auto failed = std::make_shared<std::atomic<int>>(0);
        for (int i = 0; i < kLookups; ++i)
            BiliUserInfo::LookUp(nextUid++, [failed](std::optional<User> user) {
                if (!user) ++*failed;
            });
        WaitUntil([&] { return *failed == kLookups; }, 30s);
        ASSERT_EQ(*failed, kLookups) << log.Dump();
        const auto sites = log.CountPerCallSite(LogLevel::Info);
        EXPECT_FALSE(sites.empty());
        for (const auto& [site, lines] : sites) EXPECT_EQ(lines, 1) << site << "\n" << log.Dump();
    }
}
