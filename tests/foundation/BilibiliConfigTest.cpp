#include "BilibiliConfig.h"
#include "LogCapture.h"
#include "ManualClock.h"
#include "ScopedClock.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

using nlohmann::json;
using namespace std::chrono_literals;

namespace {

const std::string kImgUrl = "https://i0.hdslb.com/bfs/wbi/7cd084941338484aae1ad9425b84077c.png";
const std::string kSubUrl = "https://i0.hdslb.com/bfs/wbi/4932caff0ff746eab6f01bf08b70ac45.png";
const std::string kMixKey = "ea1db124af3c7062474693fa704f4ff8";

json AccountReply(int code, json data)
{
    data["wbi_img"] = {{"img_url", kImgUrl}, {"sub_url", kSubUrl}};
    return {{"code", code}, {"data", data}};
}

class BilibiliConfigTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The key's refresh: each ask is answered when the test says so.
        BilibiliConfig::SetAccountAskHook(
            [this](std::function<void()> answered) { asks_.push_back(std::move(answered)); });
    }
    void TearDown() override
    {
        BilibiliConfig::SetAccountAskHook(nullptr);
        BilibiliConfig::GetInstance().SetRoomId(3);
    }

    // The key as GetWbiMixKey hands it over now; empty while it waits for a refresh.
    std::optional<std::string> KeyAtOnce()
    {
        auto key = std::make_shared<std::optional<std::string>>();
        platform_.GetWbiMixKey([key](const std::string& given) { *key = given; });
        return *key;
    }

    BilibiliConfig& platform_ = BilibiliConfig::GetInstance();
    ManualClock clock_;
    ScopedClock installedClock_{clock_};  // after the clock it installs
    std::vector<std::function<void()>> asks_;
};

TEST_F(BilibiliConfigTest, DanmuInfoAddressFollowsTheRoom)
{
    auto expectRoom = [](const std::string& room) {
        const Url url = BilibiliConfig::GetInstance().GetDanmuSeverConfUrl();
        EXPECT_EQ(url.GetHost(), "api.live.bilibili.com");
        EXPECT_EQ(url.GetPort(), 443);
        EXPECT_EQ(url.GetTarget(), "/xlive/web-room/v1/index/getDanmuInfo");
        EXPECT_EQ(url.GetParams(), (Url::Params{{"id", room}, {"type", "0"}}));
    };
    EXPECT_EQ(platform_.GetRoomId(), 3u);
    expectRoom("3");
    platform_.SetRoomId(5);
    expectRoom("5");
    platform_.SetRoomId(3);
    expectRoom("3");
}

TEST_F(BilibiliConfigTest, MixKeyNeedsTwoKeysOf32Characters)
{
    EXPECT_EQ(BilibiliConfig::DeriveMixKey(kImgUrl, kSubUrl), kMixKey);
    const std::string k31(31, 'a'), k32(32, 'b'), k33(33, 'c');
    EXPECT_EQ(BilibiliConfig::DeriveMixKey("/x/" + k31 + ".png", "/" + k32 + ".png"), "");
    EXPECT_EQ(BilibiliConfig::DeriveMixKey("/" + k32 + ".png", "/" + k33 + ".png"), "");
    EXPECT_EQ(BilibiliConfig::DeriveMixKey("/" + k32 + ".png", "/" + k32 + ".png"), std::string(32, 'b'));
}

TEST_F(BilibiliConfigTest, KeyOfALoggedOutReplyIsTakenButNotStamped)
{
    clock_.Advance(7h);  // any stamp of an earlier test is stale by now
    LogCapture log;
    const auto before = platform_.GetUid();
    EXPECT_FALSE(platform_.HandleAccountReply(AccountReply(-101, {{"isLogin", false}, {"mid", 1}}).dump()));
    EXPECT_TRUE(log.Contains(LogLevel::Info, "✓ WBI Mix Key loaded: " + kMixKey)) << log.Dump();
    EXPECT_TRUE(
        log.Contains(LogLevel::Warning, "Account is not logged in or code != 0, but WBI keys extracted if present"));
    EXPECT_EQ(platform_.GetUid(), before);

    // Never stamped: the next key request asks the account again.
    EXPECT_FALSE(KeyAtOnce());
    ASSERT_EQ(asks_.size(), 1u);
    asks_[0]();
}

TEST_F(BilibiliConfigTest, LoggedInReplyKeepsTheKeyFor6Hours)
{
    ASSERT_TRUE(platform_.HandleAccountReply(
        AccountReply(0, {{"isLogin", true}, {"mid", 777}, {"uname", "机器人"}, {"face", "http://f"}}).dump()));
    EXPECT_EQ(platform_.GetUid(), 777u);
    EXPECT_EQ(platform_.GetUname(), "机器人");
    EXPECT_EQ(platform_.GetFace(), "http://f");
    EXPECT_TRUE(platform_.IsLogin());

    clock_.Advance(21600000ms - 1ms);
    EXPECT_EQ(KeyAtOnce(), kMixKey);
    EXPECT_TRUE(asks_.empty());
    clock_.Advance(1ms);
    EXPECT_FALSE(KeyAtOnce());
    EXPECT_EQ(asks_.size(), 1u);
    asks_[0]();
}

// Nobody waits for a stale key: each caller gets it when the refresh
// answers, all of them from one account request, with the key as it then
// stands (the new one, or after a failed refresh the old one).
TEST_F(BilibiliConfigTest, StaleKeyIsHandedOverWhenItsOneRefreshAnswers)
{
    const std::string newKey(32, 'n');
    ASSERT_TRUE(platform_.HandleAccountReply(AccountReply(0, {{"isLogin", true}, {"mid", 777}}).dump()));
    clock_.Advance(7h);

    std::vector<std::string> handed;
    for (int i = 0; i < 3; ++i) platform_.GetWbiMixKey([&](const std::string& key) { handed.push_back(key); });
    EXPECT_TRUE(handed.empty());
    ASSERT_EQ(asks_.size(), 1u);
    // The answer: a logged-in reply with new key images.
    ASSERT_TRUE(platform_.HandleAccountReply(
        json{{"code", 0},
             {"data",
              {{"isLogin", true},
               {"mid", 777},
               {"wbi_img",
                {{"img_url", "/" + std::string(32, 'n') + ".png"}, {"sub_url", "/" + std::string(32, 'n') + ".png"}}}}}}
            .dump()));
    asks_[0]();
    EXPECT_EQ(handed, std::vector<std::string>(3, newKey));
    EXPECT_EQ(KeyAtOnce(), newKey);

    // A refresh that fails hands over the old key; the next caller asks again.
    clock_.Advance(7h);
    handed.clear();
    platform_.GetWbiMixKey([&](const std::string& key) { handed.push_back(key); });
    ASSERT_EQ(asks_.size(), 2u);
    asks_[1]();
    EXPECT_EQ(handed, std::vector<std::string>{newKey});
    EXPECT_FALSE(KeyAtOnce());
    EXPECT_EQ(asks_.size(), 3u);
    asks_[2]();

    // Without a loader the key as it stands comes at once.
    BilibiliConfig::SetAccountAskHook(nullptr);
    LogCapture log;
    EXPECT_EQ(KeyAtOnce(), newKey);
    EXPECT_TRUE(log.Contains(LogLevel::Error, "No account loader installed"));
}

TEST_F(BilibiliConfigTest, AccountReplyEdges)
{
    LogCapture log;
    // Code 0 without login still stores the account, with a false flag;
    // members of the wrong type take their defaults.
    EXPECT_TRUE(platform_.HandleAccountReply(
        json({{"code", 0}, {"data", {{"isLogin", false}, {"mid", 55}, {"uname", 3}}}}).dump()));
    EXPECT_TRUE(log.Contains(LogLevel::Warning, "User is not logged in"));
    EXPECT_EQ(platform_.GetUid(), 55u);
    EXPECT_EQ(platform_.GetUname(), "");
    EXPECT_FALSE(platform_.IsLogin());

    EXPECT_FALSE(platform_.HandleAccountReply(std::nullopt));
    EXPECT_TRUE(log.Contains(LogLevel::Error, "Failed to get response"));
    EXPECT_FALSE(platform_.HandleAccountReply(std::string("<html>")));
    EXPECT_EQ(log.CountContaining(LogLevel::Error, "e.what(): [json.exception.parse_error"), 1) << log.Dump();
    EXPECT_FALSE(platform_.HandleAccountReply(std::string("[1]")));
    EXPECT_EQ(platform_.GetUid(), 55u);
}

// A new login cookie forgets the account known before at once; from then on
// only an answer naming the cookie's account as logged in makes it known.
TEST_F(BilibiliConfigTest, NewLoginCookieTakesOnlyAnAnswerNamingItsAccount)
{
    ASSERT_TRUE(platform_.HandleAccountReply(AccountReply(0, {{"isLogin", true}, {"mid", 100}}).dump()));
    platform_.ExpectAccount(200);
    EXPECT_EQ(platform_.GetUid(), 0u);
    EXPECT_FALSE(platform_.IsLogin());

    const std::pair<const char*, json> refused[] = {
        {"refused", AccountReply(-101, {{"isLogin", false}, {"mid", 200}})},
        {"the account before", AccountReply(0, {{"isLogin", true}, {"mid", 100}})},
        {"logged out", AccountReply(0, {{"isLogin", false}, {"mid", 200}})},
        {"no account", AccountReply(0, {{"isLogin", true}})},
    };
    for (const auto& [name, reply] : refused) {
        EXPECT_FALSE(platform_.HandleAccountReply(reply.dump())) << name;
        EXPECT_EQ(platform_.GetUid(), 0u) << name;
        EXPECT_FALSE(platform_.IsLogin()) << name;
    }
    EXPECT_TRUE(platform_.HandleAccountReply(AccountReply(0, {{"isLogin", true}, {"mid", 200}}).dump()));
    EXPECT_EQ(platform_.GetUid(), 200u);
    EXPECT_TRUE(platform_.IsLogin());
    platform_.ExpectAccount(0);  // as before any login
}

TEST_F(BilibiliConfigTest, RoomReplyNamesTheOwner)
{
    LogCapture log;
    EXPECT_TRUE(platform_.HandleRoomReply(json({{"code", 0}, {"data", {{"uid", 0}}}}).dump()));
    EXPECT_EQ(platform_.GetLiveAnchorUID(), 0u);
    EXPECT_TRUE(platform_.HandleRoomReply(json({{"code", 0}, {"data", {{"uid", 9876543210ull}}}}).dump()));
    EXPECT_EQ(platform_.GetLiveAnchorUID(), 9876543210ull);

    EXPECT_FALSE(platform_.HandleRoomReply(json({{"code", 1}, {"message", "房间不存在"}}).dump()));
    EXPECT_TRUE(log.Contains(LogLevel::Error, "roomInfoJson[\"message\"].dump(4): \"房间不存在\"")) << log.Dump();
    EXPECT_FALSE(platform_.HandleRoomReply(json({{"data", {{"uid", 1}}}}).dump()));
    EXPECT_TRUE(log.Contains(LogLevel::Error, "roomInfoJson[\"message\"].dump(4): null"));
    EXPECT_FALSE(platform_.HandleRoomReply(json({{"code", 0}, {"data", {{"uid", "1"}}}}).dump()));
    EXPECT_FALSE(platform_.HandleRoomReply(json({{"code", 0}}).dump()));
    EXPECT_EQ(log.CountContaining(LogLevel::Error, "e.what(): "), 2) << log.Dump();
    EXPECT_EQ(platform_.GetLiveAnchorUID(), 9876543210ull);
}

}  // namespace

// The platform changed its keys and refused a request signed with the old
// one: every caller that meets the refusal meanwhile shares one account
// request and gets the new key (a signer asking for the key meanwhile waits
// for it too); one refused after that gets the new key at once; a refusal
// of the new key within the pause asks nothing and gets no key; after the
// pause it asks again. The log says the key was refreshed.
TEST_F(BilibiliConfigTest, ARefusedKeyIsRenewedOnceForEveryCallerAndNotMoreOftenThanThePause)
{
    clock_.Advance(BilibiliConfig::kRenewalPause);  // no renewal of another test counts
    const auto withKey = [](char mark) {
        const std::string image = "/" + std::string(32, mark) + ".png";
        return json{{"code", 0},
                    {"data", {{"isLogin", true}, {"mid", 777}, {"wbi_img", {{"img_url", image}, {"sub_url", image}}}}}}
            .dump();
    };
    platform_.ExpectAccount(0);  // whichever account an earlier test named
    ASSERT_TRUE(platform_.HandleAccountReply(withKey('o')));
    const std::string oldKey(32, 'o'), newKey(32, 'n');
    LogCapture log;

    std::vector<std::optional<std::string>> renewed;
    const auto renew = [&](const std::string& refused) {
        platform_.RenewWbiMixKey(refused, [&](std::optional<std::string> key) { renewed.push_back(key); });
    };
    renew(oldKey);
    renew(oldKey);
    std::vector<std::string> signing;
    platform_.GetWbiMixKey([&](const std::string& key) { signing.push_back(key); });
    EXPECT_TRUE(renewed.empty());
    EXPECT_TRUE(signing.empty()) << "a signer waits for the renewal out";
    ASSERT_EQ(asks_.size(), 1u);
    ASSERT_TRUE(platform_.HandleAccountReply(withKey('n')));
    asks_[0]();
    EXPECT_EQ(renewed, (std::vector<std::optional<std::string>>(2, newKey)));
    EXPECT_EQ(signing, std::vector<std::string>{newKey});
    EXPECT_EQ(log.Count(LogLevel::Info, "The signing key the platform refused was refreshed from the account"), 1)
        << log.Dump();

    // Refused late with the old key: the new one at once, nothing asked.
    renewed.clear();
    renew(oldKey);
    EXPECT_EQ(renewed, std::vector<std::optional<std::string>>{newKey});
    // The new key refused within the pause: nothing asked, no key.
    renewed.clear();
    clock_.Advance(BilibiliConfig::kRenewalPause - 1ms);
    renew(newKey);
    EXPECT_EQ(renewed, std::vector<std::optional<std::string>>{std::nullopt});
    EXPECT_EQ(asks_.size(), 1u);
    // After the pause: asked again; an answer with the same key gives none.
    renewed.clear();
    clock_.Advance(1ms);
    renew(newKey);
    ASSERT_EQ(asks_.size(), 2u);
    ASSERT_TRUE(platform_.HandleAccountReply(withKey('n')));
    asks_[1]();
    EXPECT_EQ(renewed, std::vector<std::optional<std::string>>{std::nullopt});
    EXPECT_TRUE(
        log.Contains(LogLevel::Warning, "The account gave no other signing key than the one the platform refused"))
        << log.Dump();
}
