// Guard purchases and super chats: their thanks texts, gift rows and the
// overlay call of a purchase, with the buyer's avatar looked up first.

#include "BiliLiveCommandGuardBuy.h"
#include "BiliLiveCommandSuperChat.h"
#include "BiliUserInfo.h"
#include "Config.h"
#include "DataBase.h"
#include "GiftCommandTestSupport.h"
#include "GiftSenderAvatar.h"
#include "LogCapture.h"
#include "StandInPlatform.h"
#include "WbiSign.h"

#include <gtest/gtest.h>
#include <simdjson.h>

#include <fstream>
#include <mutex>

using nlohmann::json;
using namespace GiftTest;

namespace {

json GuardBuy(std::uint64_t uid, const std::string& name, json level, std::uint32_t num, std::uint32_t price)
{
    json data = {{"uid", uid}, {"username", name}, {"num", num}, {"price", price}};
    if (!level.is_null()) data["guard_level"] = level;
    return {{"cmd", "GUARD_BUY"}, {"data", data}};
}

json SuperChat(std::uint64_t uid, const std::string& name, std::uint32_t price, const std::string& text)
{
    return {{"cmd", "SUPER_CHAT_MESSAGE"},
            {"data", {{"uid", uid}, {"price", price}, {"message", text}, {"user_info", {{"uname", name}}}}}};
}

class GuardAndSuperChatTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        FreshRoom();
        outgoing_.Clear();
        Config::GetInstance().SetCanThanksGift(true);
        // However high the minimum, a guard purchase is shown.
        Config::GetInstance().SetMinShowGiftValue(1000000);
        SetWbiMixKeyHook([] { return std::string("ea1db124af3c7062474693fa704f4ff8"); });
    }
    void TearDown() override
    {
        SettleLookups();
        Config::GetInstance().SetCanThanksGift(false);
        Config::GetInstance().SetMinShowGiftValue(0);
    }

    // Profiles of unknown buyers are asked here: unrouted, they fail (404).
    StandInPlatform platform_;
    OutgoingRecorder outgoing_;
    OverlayCalls overlay_;
};

}  // namespace

TEST_F(GuardAndSuperChatTest, GuardPurchaseByLevel)
{
    struct Case {
        json level;
        std::string name;
        std::uint32_t giftId, overlayLevel;
    } const cases[] = {
        {1, "总督", 9997, 1},  // the three levels
        {2, "提督", 9998, 2},  //
        {3, "舰长", 9999, 3},  //
        {4, "", 0, 4},         // refused by the record, passed on as sent
        {json(), "", 0, 0},    // no level at all
        {"3", "", 0, 0},       // mistyped level
    };
    std::uint64_t uid = 1000;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.level.dump());
        FreshRoom();
        outgoing_.Clear();
        LogCapture log;
        const auto shownBefore = overlay_.Calls().size();
        ASSERT_TRUE(Feed(std::make_shared<BiliLiveCommandGuardBuy>(), GuardBuy(++uid, "妙妙", c.level, 2, 198000)));
        EXPECT_EQ(outgoing_.Lines(), std::vector<std::string>{"message|感谢妙妙购买了" + c.name + "x2|0"});
        // Shown once the buyer's (failing) profile lookup has ended.
        ASSERT_TRUE(WaitUntil([&] { return overlay_.Calls().size() == shownBefore + 1; }));
        const auto gifts = Gifts();
        ASSERT_EQ(gifts.size(), 1u);
        EXPECT_EQ(gifts[0].giftName, c.name);
        EXPECT_EQ(gifts[0].giftPrice, 198000);
        EXPECT_EQ(gifts[0].giftCount, 2);
        EXPECT_EQ(gifts[0].sender.GetUid(), uid);
        ASSERT_FALSE(overlay_.Calls().empty());
        EXPECT_EQ(overlay_.Calls().back(), (OverlayCalls::Call{uid, c.giftId, 2, c.overlayLevel}));
        // The card names the buyer and the level itself: the caches know neither.
        const auto shown = overlay_.Shown().back();
        EXPECT_EQ(shown.senderName, "妙妙");
        EXPECT_EQ(shown.giftName, c.name);
        EXPECT_EQ(shown.price, 198000u);
        EXPECT_EQ(log.Count(LogLevel::Error, "Invalid guard level: 4"), c.level == 4 ? 1 : 0);
    }
}

TEST_F(GuardAndSuperChatTest, GuardPurchaseThanksOffOrRefused)
{
    Config::GetInstance().SetCanThanksGift(false);
    ASSERT_TRUE(Feed(std::make_shared<BiliLiveCommandGuardBuy>(), GuardBuy(2001, "甲", 3, 1, 198000)));
    EXPECT_TRUE(outgoing_.Lines().empty());
    EXPECT_EQ(Gifts().size(), 1u);
    EXPECT_TRUE(WaitUntil([&] { return overlay_.Calls().size() == 1u; }));

    json noPrice = GuardBuy(2002, "乙", 3, 1, 1);
    noPrice["data"].erase("price");
    LogCapture log;
    EXPECT_FALSE(Feed(std::make_shared<BiliLiveCommandGuardBuy>(), noPrice));
    EXPECT_TRUE(log.Contains(LogLevel::Error, "Failed to parse price: NO_SUCH_FIELD"));
    EXPECT_EQ(Gifts().size(), 1u);
    EXPECT_EQ(overlay_.Calls().size(), 1u);
}

TEST_F(GuardAndSuperChatTest, UnknownBuyersCardWaitsForTheAvatar)
{
    // What the overlay reads from the avatar cache when the card reaches it.
    std::mutex mutex;
    std::vector<std::string> avatarsWhenShown;
    GiftOverlayHook::SetShowGiftHook([&](const GiftOverlayHook::ShownGift& gift) {
        const std::string avatar = DataBase::GetInstance().GetSendGiftUser(gift.uid).faceBase64;
        std::lock_guard lock(mutex);
        avatarsWhenShown.push_back(avatar);
    });
    const auto shown = [&] {
        std::lock_guard lock(mutex);
        return avatarsWhenShown;
    };
    const std::string avatar("\x89PNG buyer", 11);
    platform_.Route("GET", "/x/space/wbi/acc/info", [this](const RecordedRequest& request) {
        return StandInPlatform::Json({{"code", 0},
                                      {"data",
                                       {{"mid", std::stoull(request.Query("mid").value_or("0"))},
                                        {"name", "资料名"},
                                        {"face", platform_.BaseUrl() + "/face/buyer.png"}}}});
    });
    platform_.Route("GET", "/face/buyer.png", StandInHttpServer::Reply{.body = avatar});

    ASSERT_TRUE(Feed(std::make_shared<BiliLiveCommandGuardBuy>(), GuardBuy(4001, "新舰长", 3, 1, 198000)));
    ASSERT_TRUE(WaitUntil([&] { return shown().size() == 1u; }));
    EXPECT_EQ(shown()[0], Base64(avatar));
    const auto row = DataBase::GetInstance().GetSendGiftUser(4001);
    EXPECT_EQ(row.sender.GetUname(), "新舰长");  // the message's name, fresher than the profile's
    EXPECT_EQ(row.faceURL, platform_.BaseUrl() + "/face/buyer.png");
    ASSERT_EQ(platform_.RequestsFor("/x/space/wbi/acc/info").size(), 1u);
    EXPECT_EQ(platform_.RequestsFor("/x/space/wbi/acc/info")[0].Query("mid"), "4001");

    // Known now: the next purchase is shown at once, without a lookup.
    ASSERT_TRUE(Feed(std::make_shared<BiliLiveCommandGuardBuy>(), GuardBuy(4001, "新舰长", 2, 1, 1998000)));
    EXPECT_EQ(shown(), (std::vector<std::string>{Base64(avatar), Base64(avatar)}));
    EXPECT_EQ(platform_.RequestsFor("/x/space/wbi/acc/info").size(), 1u);
}

TEST_F(GuardAndSuperChatTest, FailedAvatarLookupStillShowsTheCard)
{
    using namespace std::chrono_literals;
    BiliUserInfo::SetWaitLimit(300ms);
    GiftSenderAvatar::SetProfilePictureWaitLimit(300ms);
    const auto profile = [](const std::string& face) {
        return StandInPlatform::Json({{"code", 0}, {"data", {{"mid", 1}, {"name", "n"}, {"face", face}}}});
    };
    struct Case {
        const char* what;
        StandInHttpServer::Reply profile;
        StandInHttpServer::Reply picture;
    } const cases[] = {
        {"profile refused", StandInPlatform::Text("", 502), {}},
        {"profile stalls", StandInHttpServer::Reply{.stall = true}, {}},
        {"no avatar in the profile", profile(""), {}},
        {"picture missing", profile(platform_.BaseUrl() + "/face/lost.png"), StandInHttpServer::Reply{.status = 404}},
        {"picture stalls", profile(platform_.BaseUrl() + "/face/slow.png"), StandInHttpServer::Reply{.stall = true}},
    };
    std::uint64_t uid = 4100;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        platform_.Route("GET", "/x/space/wbi/acc/info", c.profile);
        platform_.Route("GET", "/face/lost.png", c.picture);
        platform_.Route("GET", "/face/slow.png", c.picture);
        const auto before = overlay_.Shown().size();
        ASSERT_TRUE(Feed(std::make_shared<BiliLiveCommandGuardBuy>(), GuardBuy(++uid, "落空", 1, 1, 19998000)));
        ASSERT_TRUE(WaitUntil([&] { return overlay_.Shown().size() == before + 1; }));
        const auto card = overlay_.Shown().back();
        EXPECT_EQ(card.uid, uid);
        EXPECT_EQ(card.senderName, "落空");
        EXPECT_EQ(card.giftName, "总督");
        EXPECT_TRUE(DataBase::GetInstance().GetSendGiftUser(uid).faceBase64.empty());
    }
    BiliUserInfo::SetWaitLimit(BiliUserInfo::kWaitLimit);
    GiftSenderAvatar::SetProfilePictureWaitLimit(GiftSenderAvatar::kProfilePictureWaitLimit);
}

TEST_F(GuardAndSuperChatTest, SuperChatThanksAndRow)
{
    auto command = std::make_shared<BiliLiveCommandSuperChat>();
    ASSERT_TRUE(Feed(command, SuperChat(3001, "界原虚", 30, "预测成功")));
    EXPECT_EQ(command->ToString(), "User: 界原虚 送出了超级聊天, Price: 30元, Message: 预测成功");
    ASSERT_TRUE(Feed(std::make_shared<BiliLiveCommandSuperChat>(), SuperChat(3002, "零元", 0, "")));
    EXPECT_EQ(outgoing_.Lines(),
              (std::vector<std::string>{"message|感谢界原虚送出了30元的SC|0", "message|感谢零元送出了0元的SC|0"}));
    const auto gifts = Gifts();
    ASSERT_EQ(gifts.size(), 2u);
    EXPECT_EQ(gifts[0].giftName, "SC");
    EXPECT_EQ(gifts[0].giftPrice, 30000);
    EXPECT_EQ(gifts[0].giftCount, 1);
    EXPECT_EQ(gifts[0].sender.GetUname(), "界原虚");
    EXPECT_EQ(gifts[1].giftPrice, 0);
    EXPECT_TRUE(overlay_.Calls().empty());

    // Beyond 2^31 thousandths the row keeps the largest price it can hold.
    ASSERT_TRUE(Feed(std::make_shared<BiliLiveCommandSuperChat>(), SuperChat(3003, "富", 5000000, "x")));
    EXPECT_EQ(Gifts().back().giftPrice, 2147483647);
}

TEST_F(GuardAndSuperChatTest, SuperChatWithoutAFieldIsRefused)
{
    for (const char* field : {"message", "uid", "price"}) {
        SCOPED_TRACE(field);
        json message = SuperChat(3100, "丙", 30, "x");
        message["data"].erase(field);
        LogCapture log;
        EXPECT_FALSE(Feed(std::make_shared<BiliLiveCommandSuperChat>(), message));
        EXPECT_EQ(log.Count(LogLevel::Error, simdjson::error_message(simdjson::NO_SUCH_FIELD)), 1) << log.Dump();
    }
    Config::GetInstance().AddBlacklistUid(3200);
    const bool ran = Feed(std::make_shared<BiliLiveCommandSuperChat>(), SuperChat(3200, "丁", 30, "x"));
    Config::GetInstance().RemoveBlacklistUid(3200);
    EXPECT_TRUE(ran);
    EXPECT_TRUE(outgoing_.Lines().empty());
    EXPECT_TRUE(Gifts().empty());
}

class CapturedGuardAndSuperChat : public GuardAndSuperChatTest,
                                  public ::testing::WithParamInterface<std::filesystem::path> {};

TEST_P(CapturedGuardAndSuperChat, IsStoredAndThanked)
{
    const auto& file = GetParam();
    ASSERT_CAPTURED(file);
    {
        FreshRoom();
        outgoing_.Clear();
        std::ifstream in(file);
        const json message = json::parse(in);
        const json& data = message.at("data");
        const bool guard = message.at("cmd") == "GUARD_BUY";
        std::shared_ptr<BiliLiveCommandBase> command;
        if (guard)
            command = std::make_shared<BiliLiveCommandGuardBuy>();
        else
            command = std::make_shared<BiliLiveCommandSuperChat>();
        ASSERT_TRUE(Feed(command, message));
        const auto gifts = Gifts();
        ASSERT_EQ(gifts.size(), 1u);
        EXPECT_EQ(gifts[0].sender.GetUid(), data["uid"].get<std::uint64_t>());
        const std::string name =
            guard ? data["username"].get<std::string>() : data["user_info"]["uname"].get<std::string>();
        const std::string thanks =
            guard ? fmt::format("感谢{}购买了{}x{}", name, gifts[0].giftName, data["num"].get<int>())
                  : fmt::format("感谢{}送出了{}元的SC", name, data["price"].get<int>());
        EXPECT_EQ(outgoing_.Lines(), std::vector<std::string>{"message|" + thanks + "|0"});
        if (guard) {
            EXPECT_TRUE(WaitUntil([&] { return overlay_.Calls().size() == 1u; }));
        }
    }
}
INSTANTIATE_TEST_SUITE_P(SuperChat, CapturedGuardAndSuperChat,
                         ::testing::ValuesIn(SharedFixtures::Messages("SUPER_CHAT_MESSAGE")), SharedFixtures::CaseName);
INSTANTIATE_TEST_SUITE_P(Guard, CapturedGuardAndSuperChat, ::testing::ValuesIn(SharedFixtures::Messages("GUARD_BUY")),
                         SharedFixtures::CaseName);
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(CapturedGuardAndSuperChat);
