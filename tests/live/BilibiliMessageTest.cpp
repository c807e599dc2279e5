// The danmaku sender: the signed form as the platform receives it in the
// room of the post's run, the back-off after refused posts, a post refused
// for its signing key, and the posts' order and pace behind a key refresh.

#include "BiliRequestHeader.h"
#include "BilibiliConfig.h"
#include "BilibiliMessage.h"
#include "Config.h"
#include "LogCapture.h"
#include "ManualClock.h"
#include "MessageDeque.h"
#include "OutgoingTestSupport.h"
#include "PlatformTestSupport.h"
#include "ScopedClock.h"
#include "StandInPlatform.h"
#include "WaitUntil.h"
#include "WbiSign.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <functional>
#include <future>
#include <optional>
#include <thread>

using namespace std::chrono_literals;

namespace {

using PlatformTest::kMixKey;

class BilibiliMessageTest : public ::testing::Test {
protected:
    BilibiliMessageTest()
        : sender([this](std::chrono::seconds wait) {
              std::lock_guard lock(mutex);
              waits.push_back(wait);
          })
    {
        Config::GetInstance();  // installs its own mix key provider first
        SetWbiMixKeyHook([] { return std::string(kMixKey); });
        BilibiliConfig::GetInstance().SetRoomId(21452505);
        BiliRequestHeader::GetInstance().SetCookieFromJson(nlohmann::json{{"buvid3", "b3"},
                                                                          {"buvid4", "b4"},
                                                                          {"SESSDATA", "sess"},
                                                                          {"bili_jct", "csrf-token"},
                                                                          {"sid", "s"},
                                                                          {"DedeUserID", "1001"},
                                                                          {"DedeUserID__ckMd5", "md5"}});
    }

    std::vector<std::chrono::seconds> Waits()
    {
        std::lock_guard lock(mutex);
        return waits;
    }

    StandInPlatform platform;
    RobotState robot;
    std::mutex mutex;
    std::vector<std::chrono::seconds> waits;
    BilibiliMessage sender;
};

TEST_F(BilibiliMessageTest, PostsTheSignedFormTheRoomExpects)
{
    ManualClock clock;
    clock.SetNow(std::chrono::system_clock::time_point(1'700'000'000s));
    std::optional<ScopedClock> installed(std::in_place, clock);
    platform.Route("POST", "/msg/send", StandInPlatform::Json({{"code", 0}, {"message", "0"}}));

    // The room chosen now is another: the post goes to its run's.
    BilibiliConfig::GetInstance().SetRoomId(5151);
    EXPECT_TRUE(sender.SendMessageToBili({"感谢Amy的礼物: Rose&x=3 😀", 0, robot.Run()}));
    ASSERT_TRUE(platform.WaitForRequests(1, 5s));
    installed.reset();
    const auto request = platform.RequestsFor("/msg/send").at(0);

    const FieldList expected{
        {"bubble", "0"},
        {"color", "16777215"},
        {"csrf", "csrf-token"},
        {"csrf_token", "csrf-token"},
        {"fontsize", "25"},
        {"jumpfrom", "85001"},
        {"mode", "1"},
        {"msg", "感谢Amy的礼物: Rose&x=3 😀"},
        {"replay_dmid", ""},
        {"reply_attr", "0"},
        {"reply_mid", "0"},
        {"rnd", "1700000000"},
        {"room_type", "0"},
        {"roomid", "21452505"},
        {"statistics", R"({"appId":100,"platform":5})"},
    };
    ASSERT_EQ(request.form.size(), expected.size() + 2) << request.body;
    for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(request.form[i], expected[i]);
    EXPECT_EQ(request.form[15].first, "w_rid");
    EXPECT_EQ(request.form[16], (std::pair<std::string, std::string>{"wts", "1700000000"}));
    EXPECT_NE(request.body.find("&replay_dmid=&"), std::string::npos);

    // The signature over the body as sent, checked like a signed query.
    RecordedRequest signedBody = request;
    signedBody.rawQuery = request.body;
    EXPECT_TRUE(PlatformTest::SignatureValid(signedBody)) << request.body;

    EXPECT_EQ(request.Header("Content-Type"), "application/x-www-form-urlencoded; charset=UTF-8");
    ASSERT_TRUE(request.Header("Cookie").has_value());
    EXPECT_NE(request.Header("Cookie")->find("bili_jct=csrf-token"), std::string::npos);
    ASSERT_TRUE(request.Header("Referer").has_value());
    EXPECT_TRUE(request.Header("Referer")->ends_with("/21452505"));
    EXPECT_TRUE(request.Header("Origin").has_value());

    ASSERT_TRUE(WaitUntil([&] { return sender.GetWaitedTime() == 0; }));
    EXPECT_TRUE(Waits().empty());
}

TEST_F(BilibiliMessageTest, ARefusedPostDelaysTheNextAndAnAcceptedOneClearsTheDelay)
{
    platform.Route("POST", "/msg/send", StandInPlatform::Json({{"code", 10030}, {"message", "您发送弹幕的频率过快"}}));
    LogCapture log;
    EXPECT_FALSE(sender.SendMessageToBili({"one", 7, robot.Run()}));
    EXPECT_EQ(sender.GetWaitedTime(), 1);
    EXPECT_TRUE(
        log.Contains(LogLevel::Error, "The platform refused the danmaku post (code 10030): 您发送弹幕的频率过快"))
        << log.Dump();

    platform.Route("POST", "/msg/send", StandInPlatform::Json({{"code", 0}}));
    EXPECT_TRUE(sender.SendMessageToBili({"two", 7, robot.Run()}));
    ASSERT_TRUE(platform.WaitForRequests(2, 5s));
    EXPECT_EQ(Waits(), std::vector<std::chrono::seconds>{1s});
    EXPECT_EQ(platform.RequestsFor("/msg/send").at(1).Form("reply_mid"), "7");
    ASSERT_TRUE(WaitUntil([&] { return sender.GetWaitedTime() == 0; }));

    // A post that gets no answer changes nothing.
    sender.OnSendResponse(R"({"code":1})");
    platform.Route("POST", "/msg/send",
                   StandInHttpServer::Reply{.closeEarly = StandInHttpServer::Reply::Close::BeforeAnswer});
    EXPECT_FALSE(sender.SendMessageToBili({"three", 0, robot.Run()}));
    ASSERT_TRUE(WaitUntil([&] { return log.Contains(LogLevel::Error, "Failed to get response"); })) << log.Dump();
    EXPECT_EQ(sender.GetWaitedTime(), 1);
}

// Posts whose key is being refreshed keep the queue's promises: one post at a
// time, in the queue's order, each answered before the gap behind it begins.
TEST_F(BilibiliMessageTest, PostsWaitingForTheKeysRefreshKeepTheQueuesPaceAndOrder)
{
    RefreshedKey key(kMixKey);
    platform.Route("POST", "/msg/send", StandInPlatform::Json({{"code", 0}}));
    std::mutex gapMutex;
    std::vector<std::size_t> postedAtGap;  // posts the platform had received when each gap began
    MessageDeque::Options options;
    options.send = [this](const DanmuQueueItem& item) { return sender.SendMessageToBili(item); };
    options.waitGap = [&](std::chrono::milliseconds) {
        {
            std::lock_guard lock(gapMutex);
            postedAtGap.push_back(platform.RequestsFor("/msg/send").size());
        }
        // No gap ends before the key came: what a refresh of many seconds is.
        WaitUntil([&] { return key.Refreshed(); });
    };
    MessageDeque deque(Config::GetInstance(), options);
    std::atomic<int> taken{0};
    for (const std::string text : {"one", "two", "three"}) deque.AddMessage(text, 0, [&](bool sent) { taken += sent; });

    ASSERT_TRUE(WaitUntil([&] { return key.Waiting(); }));
    EXPECT_TRUE(platform.RequestsFor("/msg/send").empty());
    key.Answer();

    ASSERT_TRUE(WaitUntil([&] {
        std::lock_guard lock(gapMutex);
        return postedAtGap.size() == 3;
    }));
    {
        std::lock_guard lock(gapMutex);
        EXPECT_EQ(postedAtGap, (std::vector<std::size_t>{1, 2, 3}));
    }
    EXPECT_EQ(taken, 3);
    const auto posts = platform.RequestsFor("/msg/send");
    ASSERT_EQ(posts.size(), 3u);
    EXPECT_EQ(posts[0].Form("msg"), "one");
    EXPECT_EQ(posts[1].Form("msg"), "two");
    EXPECT_EQ(posts[2].Form("msg"), "three");
}

// 停止 and 连接房间 in another room while a post waits for the key: once the
// key comes, that post is not sent (nor told sent), and the next run's own
// post goes into the next run's room.
TEST_F(BilibiliMessageTest, APostWhoseKeyComesAfterTheStopIsNotSent)
{
    RefreshedKey key(kMixKey);
    platform.Route("POST", "/msg/send", StandInPlatform::Json({{"code", 0}}));
    auto posting = std::async(std::launch::async, [this, run = robot.Run()] {
        return sender.SendMessageToBili({"stale", 0, run});
    });
    ASSERT_TRUE(WaitUntil([&] { return key.Waiting(); }));
    robot.Stop();
    BilibiliConfig::GetInstance().SetRoomId(5151);
    robot.Start(5151);
    key.Answer();
    EXPECT_FALSE(posting.get());

    EXPECT_TRUE(sender.SendMessageToBili({"marker", 0, robot.Run()}));
    const auto posts = platform.RequestsFor("/msg/send");
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_EQ(posts[0].Form("msg"), "marker");
    EXPECT_EQ(posts[0].Form("roomid"), "5151");
}

// A post refused for its signing key (-352) is signed once more with the key
// the account gives now; without another key, refused again, or once its run
// ended (停止 and 连接房间 while the key was renewed), it is not taken, and it
// is never posted a third time nor into the next run's room.
TEST_F(BilibiliMessageTest, APostRefusedForItsKeyIsSignedAgainOnceWithTheRenewedKey)
{
    const std::string kNewKey = "0123456789abcdef0123456789abcdef";
    struct Case {
        const char* name;
        std::optional<std::string> renewed;  // what the renewal gives
        std::string acceptedKey;             // the key the platform takes
        bool taken;
        std::size_t posts;
        bool stoppedMeanwhile = false;
    };
    const Case cases[] = {
        {"renewed", kNewKey, kNewKey, true, 2},
        {"no other key", std::nullopt, kNewKey, false, 1},
        {"the renewed key refused too", kNewKey, "ffffffffffffffffffffffffffffffff", false, 2},
        {"stopped while the key was renewed", kNewKey, kNewKey, false, 1, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t before = platform.RequestsFor("/msg/send").size();
        platform.Route("POST", "/msg/send", [&c](const RecordedRequest& request) {
            RecordedRequest signedBody = request;
            signedBody.rawQuery = request.body;
            return StandInPlatform::Json(PlatformTest::SignatureValid(signedBody, c.acceptedKey)
                                             ? nlohmann::json{{"code", 0}}
                                             : nlohmann::json{{"code", -352}, {"message", "-352"}});
        });
        std::vector<std::string> refused;
        SetWbiKeyRenewalHook([&](const std::string& refusedKey, WbiKeyRenewed done) {
            refused.push_back(refusedKey);
            if (c.stoppedMeanwhile) robot.Start(5151);
            done(c.renewed);
        });
        BilibiliMessage fresh([](std::chrono::seconds) {});
        robot.Start(21452505);
        EXPECT_EQ(fresh.SendMessageToBili({"感谢", 0, robot.Run()}), c.taken);
        SetWbiKeyRenewalHook({});
        EXPECT_EQ(refused, std::vector<std::string>{kMixKey});
        const auto posts = platform.RequestsFor("/msg/send");
        ASSERT_EQ(posts.size() - before, c.posts);
        for (std::size_t i = before; i < posts.size(); ++i) {
            EXPECT_EQ(posts[i].Form("msg"), "感谢");
            EXPECT_EQ(posts[i].Form("roomid"), "21452505");
        }
        EXPECT_EQ(fresh.GetWaitedTime(), c.taken ? 0 : static_cast<int>(c.posts));
    }
}

TEST(BilibiliMessageAnswerTest, BackOffRisesByOneToATenSecondCap)
{
    BilibiliMessage sender([](std::chrono::seconds) {});
    LogCapture log;
    for (int i = 1; i <= 10; ++i) {
        sender.OnSendResponse(R"({"code":-1,"message":"refused"})");
        EXPECT_EQ(sender.GetWaitedTime(), i);
    }
    EXPECT_EQ(log.CountContaining(LogLevel::Warning, "waitedTime exceeded maximum"), 0);
    sender.OnSendResponse(R"({"code":-1})");
    EXPECT_EQ(sender.GetWaitedTime(), 10);
    EXPECT_EQ(log.Count(LogLevel::Warning, "waitedTime exceeded maximum, resetting to 10"), 1);
    EXPECT_TRUE(log.Contains(LogLevel::Error, "The platform refused the danmaku post (code -1): (no message)"));
    sender.OnSendResponse(R"({"code":0})");
    EXPECT_EQ(sender.GetWaitedTime(), 0);
}

TEST(BilibiliMessageAnswerTest, EachKindOfAnswerMovesTheBackOff)
{
    // answer, back-off before -> after
    const std::vector<std::tuple<std::optional<std::string>, int, int>> cases{
        {R"({"code":0})", 5, 0},
        {R"({"code":0.0})", 5, 0},
        {R"({"code":"0"})", 5, 6},
        {R"({"message":"no code"})", 5, 6},
        {"null", 5, 6},
        {"<html>502 Bad Gateway</html>", 5, 0},
        {"[1,2]", 5, 0},
        {std::nullopt, 5, 5},
    };
    for (const auto& [answer, before, after] : cases) {
        SCOPED_TRACE(answer.value_or("(no response)"));
        BilibiliMessage sender([](std::chrono::seconds) {});
        for (int i = 0; i < before; ++i) sender.OnSendResponse(R"({"code":1})");
        sender.OnSendResponse(answer);
        EXPECT_EQ(sender.GetWaitedTime(), after);
    }
}

}  // namespace
