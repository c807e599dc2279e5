// Gift messages in protobuf form, encoded here from the schema: several
// entries, the two medal forms, blind boxes, and payloads the schema refuses
// or tolerates.

#include "BiliLiveCommandSendGiftV2.h"
#include "Config.h"
#include "DataBase.h"
#include "GiftCommandTestSupport.h"
#include "LogCapture.h"
#include "ResourceDatabase.h"
#include "SendGiftV2.pb.h"
#include "StandInPlatform.h"

#include <gtest/gtest.h>

using nlohmann::json;
using namespace GiftTest;

namespace {

json Message(const std::string& payload) { return {{"cmd", "SEND_GIFT_V2"}, {"data", {{"pb", Base64(payload)}}}}; }

Corvalen::SendGiftV2 Sender(std::uint64_t uid, const std::string& uname)
{
    Corvalen::SendGiftV2 gift;
    gift.set_uid(uid);
    gift.set_uname(uname);
    return gift;
}

void AddEntry(Corvalen::SendGiftV2& gift, std::uint32_t id, const std::string& name, std::uint32_t num,
              std::uint32_t price, const std::string& picture = "")
{
    auto* entry = gift.add_gift();
    entry->set_gift_id(id);
    entry->set_gift_name(name);
    entry->set_num(num);
    entry->set_price(price);
    entry->set_action("投喂");
    if (!picture.empty()) entry->mutable_effect()->set_img_basic(picture);
}

class SendGiftV2Test : public ::testing::Test {
protected:
    void SetUp() override
    {
        FreshRoom();
        outgoing_.Clear();
        auto& config = Config::GetInstance();
        config.SetCanThanksGift(true);
        config.SetCanThanksBlindBox(true);
        config.SetMinShowGiftValue(1);
    }
    void TearDown() override
    {
        SettleLookups();
        auto& config = Config::GetInstance();
        config.SetCanThanksGift(false);
        config.SetCanThanksBlindBox(false);
        config.SetMinShowGiftValue(0);
    }

    OutgoingRecorder outgoing_;
    OverlayCalls overlay_;
};

}  // namespace

TEST_F(SendGiftV2Test, EveryEntryIsThankedRecordedAndCheckedAlone)
{
    StandInPlatform platform;
    platform.Route("GET", "/pic/a.png", StandInHttpServer::Reply{.body = "PNG-A"});
    platform.Route("GET", "/face/v2.png", StandInHttpServer::Reply{.body = "FACE"});
    const std::uint32_t kA = FreshGiftId(), kB = FreshGiftId();
    auto gift = Sender(501, "壬");
    gift.set_face(platform.BaseUrl() + "/face/v2.png");
    AddEntry(gift, kA, "礼物A", 10, 100, platform.BaseUrl() + "/pic/a.png");  // 1 yuan: shown
    AddEntry(gift, kB, "礼物B", 1, 100);                                      // 0 yuan: not shown
    AddEntry(gift, kA, "礼物A", 2, 1000, platform.BaseUrl() + "/pic/a.png");  // 2 yuan: shown

    auto command = std::make_shared<BiliLiveCommandSendGiftV2>();
    ASSERT_TRUE(Feed(command, Message(gift.SerializeAsString())));

    EXPECT_EQ(outgoing_.Lines(), (std::vector<std::string>{"gift|壬|礼物A|10", "gift|壬|礼物B|1", "gift|壬|礼物A|2"}));
    const auto rows = Gifts();
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[1].giftName, "礼物B");
    EXPECT_EQ(rows[2].giftCount, 2);
    EXPECT_EQ(rows[2].giftPrice, 1000);
    // Shown once the new gift's picture is in.
    ASSERT_TRUE(WaitUntil([&] { return overlay_.Calls().size() == 2; }));
    EXPECT_EQ(overlay_.Calls(), (std::vector<OverlayCalls::Call>{{501, kA, 10, 0}, {501, kA, 2, 0}}));
    EXPECT_EQ(platform.RequestsFor("/pic/a.png").size(), 1u);
    EXPECT_EQ(ResourceDatabase::GetInstance().GetGiftById(kA).imageBase64, Base64("PNG-A"));
    EXPECT_TRUE(ResourceDatabase::GetInstance().IsGiftImageMissing(kB));
    ASSERT_TRUE(WaitUntil([] { return DataBase::GetInstance().GetSendGiftUser(501).faceBase64 == Base64("FACE"); }));
    EXPECT_EQ(platform.RequestsFor("/face/v2.png").size(), 1u);
    EXPECT_EQ(command->ToString(), command->GetUser().ToString() + " 投喂 礼物A x10");

    // The pooled object starts the next message with no entries of this one.
    ASSERT_TRUE(Feed(command, Message(Sender(501, "壬").SerializeAsString())));
    EXPECT_EQ(Gifts().size(), 3u);
    EXPECT_EQ(command->ToString(), command->GetUser().ToString());
}

TEST_F(SendGiftV2Test, DetailedMedalWinsOverTheShortOne)
{
    struct Case {
        const char* name;
        bool detailed;  // sender.medal present
        std::uint32_t detailedLevel, detailedGuard;
        bool simple;  // medal present
        std::uint32_t simpleLevel, simpleGuard;
        std::uint32_t medalLevel, guardLevel;
    } const cases[] = {
        {"detailed only", true, 12, 3, false, 0, 0, 12, 3},
        {"detailed beats short", true, 5, 2, true, 20, 1, 5, 2},
        {"detailed guard without level", true, 0, 3, true, 20, 1, 0, 3},
        {"empty detailed medal still wins", true, 0, 0, true, 20, 1, 0, 0},
        {"short medal", false, 0, 0, true, 7, 1, 7, 1},
        {"short medal of level 0 has no guard", false, 0, 0, true, 0, 3, 0, 0},
        {"guard level 4 is refused", true, 3, 4, false, 0, 0, 3, 0},
    };
    std::uint64_t uid = 600;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto gift = Sender(++uid, "癸");
        gift.mutable_sender()->set_uid(uid);
        if (c.detailed) {
            gift.mutable_sender()->mutable_medal()->set_medal_level(c.detailedLevel);
            gift.mutable_sender()->mutable_medal()->set_guard_level(c.detailedGuard);
        }
        if (c.simple) {
            gift.mutable_medal()->set_medal_level(c.simpleLevel);
            gift.mutable_medal()->set_guard_level(c.simpleGuard);
        }
        AddEntry(gift, 1, "辣条", 1, 1000);
        auto command = std::make_shared<BiliLiveCommandSendGiftV2>();
        ASSERT_TRUE(Feed(command, Message(gift.SerializeAsString())));
        EXPECT_EQ(command->GetUser().GetMedalLevel(), c.medalLevel);
        // A first-time sender's card follows the avatar's lookup (refused here).
        ASSERT_TRUE(WaitUntil([&] { return overlay_.Calls().size() == uid - 600; }));
        EXPECT_EQ(overlay_.Calls().back().guardLevel, c.guardLevel);
    }
}

TEST_F(SendGiftV2Test, BlindBoxEntriesCarryTheBoxAndItsAction)
{
    for (const std::string action : {"开出", ""}) {
        SCOPED_TRACE(action);
        FreshRoom();
        outgoing_.Clear();
        auto gift = Sender(701, "子");
        gift.mutable_blind()->set_original_gift_name("心动盲盒");
        gift.mutable_blind()->set_original_gift_price(15000);
        gift.mutable_blind()->set_original_gift_id(32251);
        gift.mutable_blind()->set_gift_action(action);
        AddEntry(gift, 2, "浪漫城堡", 2, 52000);
        AddEntry(gift, 3, "棒棒糖", 1, 5000);
        auto command = std::make_shared<BiliLiveCommandSendGiftV2>();
        ASSERT_TRUE(Feed(command, Message(gift.SerializeAsString())));
        EXPECT_EQ(command->ToString(),
                  command->GetUser().ToString() + " " + (action.empty() ? "爆出" : action) + " 心动盲盒 x2");
        EXPECT_EQ(outgoing_.Lines(), (std::vector<std::string>{"box|子|心动盲盒|2|74000", "box|子|心动盲盒|1|-10000"}));
        const auto boxes = BlindBoxes();
        ASSERT_EQ(boxes.size(), 2u);
        EXPECT_EQ(boxes[0].giftName, "浪漫城堡");
        EXPECT_EQ(boxes[1].originalGiftName, "心动盲盒");
        EXPECT_EQ(boxes[1].originalGiftPrice, 15000);
        EXPECT_EQ(Gifts().size(), 2u);
    }
}

TEST_F(SendGiftV2Test, PayloadsTheSchemaRefusesOrTolerates)
{
    auto valid = Sender(801, "丑");
    AddEntry(valid, 4, "小心心", 3, 0);
    const std::string bytes = valid.SerializeAsString();
    // Field 5 of the message and field 11 of a second entry are not declared.
    Corvalen::GiftData second;
    second.set_gift_id(5);
    second.set_gift_name("第二个");
    const std::string entry = second.SerializeAsString() + std::string("\x58\x07", 2);
    const std::string unknownFields =
        bytes + std::string("\x28\x01", 2) + "\x52" + std::string(1, static_cast<char>(entry.size())) + entry;
    // uname (field 2) holding bytes that are no UTF-8.
    const std::string badUtf8 = bytes + std::string("\x12\x02\xff\xfe", 4);

    LogCapture log;
    auto tolerant = std::make_shared<BiliLiveCommandSendGiftV2>();
    ASSERT_TRUE(Feed(tolerant, Message(unknownFields))) << log.Dump();
    ASSERT_EQ(tolerant->GetGifts().size(), 2u);
    EXPECT_EQ(tolerant->GetGifts()[0].giftName, "小心心");
    EXPECT_EQ(tolerant->GetGifts()[1].giftName, "第二个");
    EXPECT_EQ(tolerant->GetUser().GetUid(), 801u);

    // "=" padding and line breaks in the Base64 text are skipped.
    std::string wrapped = Base64(bytes);
    wrapped.insert(4, "\n");
    wrapped += "==";
    ASSERT_TRUE(Feed(std::make_shared<BiliLiveCommandSendGiftV2>(),
                     json{{"cmd", "SEND_GIFT_V2"}, {"data", {{"pb", wrapped}}}}));
    EXPECT_EQ(Gifts().size(), 3u);

    const std::pair<json, std::string> refused[] = {
        {Message(badUtf8), "Protobuf 解析失败"},
        {Message(bytes.substr(0, bytes.size() - 3)), "Protobuf 解析失败"},
        {json{{"cmd", "SEND_GIFT_V2"}, {"data", {{"pb", 5}}}}, "Failed to parse pb from message"},
        {json{{"cmd", "SEND_GIFT_V2"}, {"data", json::object()}}, "Failed to parse pb from message"},
        {json{{"cmd", "SEND_GIFT_V2"}, {"data", "pb"}}, "Failed to parse data from message"},
    };
    for (const auto& [message, error] : refused) {
        SCOPED_TRACE(error);
        log.Clear();
        EXPECT_FALSE(Feed(std::make_shared<BiliLiveCommandSendGiftV2>(), message));
        EXPECT_EQ(log.Count(LogLevel::Error, error), 1) << log.Dump();
    }
    EXPECT_EQ(Gifts().size(), 3u);
}
