// Gift messages in JSON form: thanks, gift and blind-box rows, the overlay
// threshold, the picture and avatar caches, refused messages and the real
// captures.

#include "BiliLiveCommandSendGift.h"
#include "BiliRoomGiftInfoBase.h"
#include "CommandRegistry.h"
#include "Config.h"
#include "DataBase.h"
#include "GiftCommandTestSupport.h"
#include "HeldWriteLock.h"
#include "LogCapture.h"
#include "ManualClock.h"
#include "ProcessingMessageThreadPool.h"
#include "ResourceDatabase.h"
#include "ScopedClock.h"
#include "SharedThreadPool.h"
#include "StandInPlatform.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <boost/asio/post.hpp>

#include <atomic>
#include <fstream>
#include <limits>
#include <mutex>
#include <thread>

using nlohmann::json;
using namespace GiftTest;

namespace {

struct Box {
    std::string name;
    std::uint32_t price;
};

json GiftMessage(std::uint64_t uid, const std::string& uname, std::uint32_t num, std::uint32_t price,
                 const std::string& giftName, std::uint32_t giftId, const std::string& gif = "",
                 const std::string& face = "", std::optional<Box> box = std::nullopt)
{
    json data = {{"uid", uid},           {"uname", uname},   {"guard_level", 0},
                 {"face", face},         {"num", num},       {"price", price},
                 {"giftName", giftName}, {"giftId", giftId}, {"gift_info", {{"gif", gif}}},
                 {"blind_gift", nullptr}};
    if (box) data["blind_gift"] = {{"original_gift_name", box->name}, {"original_gift_price", box->price}};
    return {{"cmd", "SEND_GIFT"}, {"data", data}};
}

void SetThanks(bool gift, bool blindBox, std::int32_t minShow)
{
    auto& config = Config::GetInstance();
    config.SetCanThanksGift(gift);
    config.SetCanThanksBlindBox(blindBox);
    config.SetMinShowGiftValue(minShow);
}

class SendGiftTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        FreshRoom();
        outgoing_.Clear();
        SetThanks(true, true, 0);
    }
    void TearDown() override
    {
        SettleLookups();
        SetThanks(false, false, 0);
    }

    OutgoingRecorder outgoing_;
    OverlayCalls overlay_;
};

struct GiftCase {
    const char* name;
    std::uint32_t num, price;
    std::optional<Box> box;
    bool thanksGift, thanksBox;
    std::int32_t minShow;
    std::string thanks;  // "" for none
    bool shown;
};

}  // namespace

TEST_F(SendGiftTest, ThanksRowsAndOverlayFollowTheSettings)
{
    const Box box{"心动盲盒", 15000};
    const GiftCase cases[] = {
        {"ten at 0.1 yuan reach 1", 10, 100, {}, true, true, 1, "gift|甲|小花花|10", true},
        {"ten at 0.1 yuan miss 2", 10, 100, {}, true, true, 2, "gift|甲|小花花|10", false},
        {"half a yuan is 0 yuan", 1, 500, {}, true, true, 0, "gift|甲|小花花|1", true},
        {"half a yuan misses 1", 1, 500, {}, true, true, 1, "gift|甲|小花花|1", false},
        {"negative minimum", 1, 500, {}, true, true, -5, "gift|甲|小花花|1", true},
        {"thanks off", 1, 100, {}, false, true, 0, "", true},
        {"box with profit", 2, 52000, box, true, true, 0, "box|甲|心动盲盒|2|74000", true},
        {"box with loss", 2, 5000, box, true, true, 0, "box|甲|心动盲盒|2|-20000", true},
        {"box thanked as gift", 2, 52000, box, true, false, 0, "gift|甲|小花花|2", true},
        // 5 million yuan: the 32-bit product wraps to 705032 yuan.
        {"1000 yuan 5000 times", 5000, 1000000, {}, true, true, 1000000, "gift|甲|小花花|5000", true},
        {"profit beyond 32 bits", 5000, 1000000, Box{"大盲盒", 1000}, true, true, 0, "box|甲|大盲盒|5000|4995000000",
         true},
    };
    std::uint64_t uid = 100;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FreshRoom();
        outgoing_.Clear();
        SetThanks(c.thanksGift, c.thanksBox, c.minShow);
        const auto before = overlay_.Calls().size();
        ++uid;
        ASSERT_TRUE(Feed(std::make_shared<BiliLiveCommandSendGift>(),
                         GiftMessage(uid, "甲", c.num, c.price, "小花花", 31036, "", "", c.box)));

        EXPECT_EQ(outgoing_.Lines(),
                  c.thanks.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.thanks});
        const auto gifts = Gifts();
        ASSERT_EQ(gifts.size(), 1u);
        EXPECT_EQ(gifts[0].giftName, "小花花");
        EXPECT_EQ(gifts[0].giftPrice, static_cast<std::int32_t>(c.price));
        EXPECT_EQ(gifts[0].giftCount, static_cast<std::int32_t>(c.num));
        EXPECT_EQ(gifts[0].sender.GetUid(), uid);
        EXPECT_EQ(gifts[0].sender.GetUname(), "甲");
        const auto boxes = BlindBoxes();
        ASSERT_EQ(boxes.size(), c.box ? 1u : 0u);
        if (c.box) {
            EXPECT_EQ(boxes[0].originalGiftName, c.box->name);
            EXPECT_EQ(boxes[0].originalGiftPrice, static_cast<std::int32_t>(c.box->price));
            EXPECT_EQ(boxes[0].giftName, "小花花");
        }
        // A first-time sender's card follows the avatar's lookup (refused here).
        if (c.shown) {
            ASSERT_TRUE(WaitUntil([&] { return overlay_.Calls().size() == before + 1; }));
        }
        const auto calls = overlay_.Calls();
        ASSERT_EQ(calls.size(), before + (c.shown ? 1 : 0));
        if (c.shown) { EXPECT_EQ(calls.back(), (OverlayCalls::Call{uid, 31036, c.num, 0})); }
    }
}

TEST_F(SendGiftTest, PooledCommandForgetsTheBlindBoxOfItsLastMessage)
{
    auto command = std::make_shared<BiliLiveCommandSendGift>();
    ASSERT_TRUE(Feed(command, GiftMessage(7, "乙", 1, 52000, "小花花", 1, "", "", Box{"心动盲盒", 15000})));
    json plain = GiftMessage(7, "乙", 3, 100, "辣条", 2);
    plain["data"].erase("blind_gift");
    ASSERT_TRUE(Feed(command, plain));
    EXPECT_EQ(BlindBoxes().size(), 1u);
    EXPECT_EQ(Gifts().size(), 2u);
    EXPECT_EQ(outgoing_.Lines(), (std::vector<std::string>{"box|乙|心动盲盒|1|37000", "gift|乙|辣条|3"}));
    EXPECT_EQ(command->ToString(),
              "User: 乙 赠送, GiftCount: 3, GiftPrice: 100, GiftName: 辣条, OriginalGiftPrice: 0, OriginalGiftName: ");
}

TEST_F(SendGiftTest, RefusedMessagesLeaveNoTrace)
{
    json wrongName = GiftMessage(8, "丙", 1, 100, "辣条", 1);
    wrongName["data"]["uname"] = 5;
    json noGiftInfo = GiftMessage(8, "丙", 1, 100, "辣条", 1);
    noGiftInfo["data"].erase("gift_info");
    json noCount = GiftMessage(8, "丙", 1, 100, "辣条", 1);
    noCount["data"].erase("num");
    json badBox = GiftMessage(8, "丙", 1, 100, "辣条", 1, "", "", Box{"盲盒", 1});
    badBox["data"]["blind_gift"]["original_gift_price"] = "1";
    const std::pair<json, std::string> cases[] = {
        {json{{"cmd", "SEND_GIFT"}}, "Failed to parse data from message"},
        {wrongName, "Failed to parse userName: INCORRECT_TYPE"},
        {noCount, "Failed to parse giftCount: NO_SUCH_FIELD"},
        {noGiftInfo, "Failed to parse gift_info from message"},
        {badBox, "Failed to parse original_gift_price: INCORRECT_TYPE"},
    };
    for (const auto& [message, error] : cases) {
        SCOPED_TRACE(error);
        LogCapture log;
        EXPECT_FALSE(Feed(std::make_shared<BiliLiveCommandSendGift>(), message));
        EXPECT_EQ(log.Count(LogLevel::Error, error), 1) << log.Dump();
    }
    EXPECT_TRUE(Gifts().empty());
    EXPECT_TRUE(outgoing_.Lines().empty());
    EXPECT_TRUE(overlay_.Calls().empty());
}

TEST_F(SendGiftTest, UnknownGuardLevelCountsAsNone)
{
    json message = GiftMessage(9, "丁", 1, 1000, "辣条", 3);
    message["data"]["guard_level"] = 5;
    LogCapture log;
    ASSERT_TRUE(Feed(std::make_shared<BiliLiveCommandSendGift>(), message));
    EXPECT_TRUE(log.Contains(LogLevel::Error, "Invalid guard level: 5"));
    ASSERT_TRUE(WaitUntil([&] { return overlay_.Calls().size() == 1u; }));
    EXPECT_EQ(overlay_.Calls()[0].guardLevel, 0u);
}

TEST_F(SendGiftTest, PictureFetchedOnceAndAvatarStored)
{
    StandInPlatform platform;
    const std::string picture("GIF89a\x01\x00\x01\x00\x00\xff", 12);
    const std::string avatar("\x89PNG avatar", 11);
    platform.Route("GET", "/pic/new.gif",
                   StandInHttpServer::Reply{.body = picture, .delay = std::chrono::milliseconds(50)});
    platform.Route("GET", "/face/a.png", StandInHttpServer::Reply{.body = avatar});
    const std::string gif = platform.BaseUrl() + "/pic/new.gif";
    const std::string face = platform.BaseUrl() + "/face/a.png";
    const std::uint32_t kGiftId = FreshGiftId();

    // A burst of one new gift on several workers, then more of it.
    std::vector<std::thread> senders;
    for (int i = 0; i < 4; ++i)
        senders.emplace_back([&] {
            Feed(std::make_shared<BiliLiveCommandSendGift>(),
                 GiftMessage(42, "戊", 1, 100, "新礼物", kGiftId, gif, face));
        });
    for (auto& sender : senders) sender.join();
    ASSERT_TRUE(
        Feed(std::make_shared<BiliLiveCommandSendGift>(), GiftMessage(42, "戊", 1, 100, "新礼物", kGiftId, gif, face)));

    // The picture arrives in the background.
    ASSERT_TRUE(WaitUntil([&] { return !ResourceDatabase::GetInstance().IsGiftImageMissing(kGiftId); }));
    EXPECT_EQ(platform.RequestsFor("/pic/new.gif").size(), 1u);
    const GiftImage stored = ResourceDatabase::GetInstance().GetGiftById(kGiftId);
    EXPECT_EQ(stored.imageBase64, Base64(picture));
    EXPECT_EQ(stored.name, "新礼物");
    EXPECT_EQ(stored.imageUrl, gif);
    EXPECT_EQ(Gifts().size(), 5u);

    ASSERT_TRUE(WaitUntil([] { return !DataBase::GetInstance().GetSendGiftUser(42).faceBase64.empty(); }));
    const SendGiftUserData row = DataBase::GetInstance().GetSendGiftUser(42);
    EXPECT_EQ(row.faceURL, face);
    EXPECT_EQ(row.faceBase64, Base64(avatar));
    EXPECT_EQ(row.sender.GetUname(), "戊");
    const auto avatarRequests = platform.RequestsFor("/face/a.png");
    ASSERT_GE(avatarRequests.size(), 1u);
    EXPECT_FALSE(avatarRequests[0].Header("Cookie").has_value());
    EXPECT_EQ(avatarRequests[0].Header("Accept"), "image/avif,image/webp,image/apng,image/svg+xml,image/*,*/*;q=0.8");

    // Once stored, the same avatar URL is not fetched again.
    const auto fetched = avatarRequests.size();
    LogCapture log;
    ASSERT_TRUE(
        Feed(std::make_shared<BiliLiveCommandSendGift>(), GiftMessage(42, "戊", 1, 100, "新礼物", kGiftId, gif, face)));
    EXPECT_EQ(log.CountContaining(LogLevel::Debug, "Send gift user face url not changed: uid: 42"), 1);
    EXPECT_EQ(platform.RequestsFor("/face/a.png").size(), fetched);
}

// A viewer's first gift: the card carries the name from the message and
// reaches the overlay once the avatar the message names is stored, so the
// overlay finds it; a second gift at once waits for the same lookup.
TEST_F(SendGiftTest, FirstTimeGiftersCardCarriesTheNameAndWaitsForTheAvatar)
{
    StandInPlatform platform;
    const std::string avatar("\x89PNG first", 11);
    platform.Route("GET", "/face/first.png",
                   StandInHttpServer::Reply{.body = avatar, .delay = std::chrono::milliseconds(300)});
    const std::string face = platform.BaseUrl() + "/face/first.png";
    struct Seen {
        std::string name, avatar;
    };
    std::mutex mutex;
    std::vector<Seen> seen;  // the card's name, and the cached avatar when it reached the overlay
    GiftOverlayHook::SetShowGiftHook([&](const GiftOverlayHook::ShownGift& gift) {
        Seen card{gift.senderName, DataBase::GetInstance().GetSendGiftUser(gift.uid).faceBase64};
        std::lock_guard lock(mutex);
        seen.push_back(std::move(card));
    });
    const auto cards = [&] {
        std::lock_guard lock(mutex);
        return seen;
    };

    for (int i = 0; i < 2; ++i)
        ASSERT_TRUE(Feed(std::make_shared<BiliLiveCommandSendGift>(),
                         GiftMessage(7001, "初来乍到", 1, 1000, "辣条", 1, "", face)));
    ASSERT_TRUE(WaitUntil([&] { return cards().size() == 2u; }));
    for (const auto& card : cards()) {
        EXPECT_EQ(card.name, "初来乍到");
        EXPECT_EQ(card.avatar, Base64(avatar));
    }
    EXPECT_EQ(platform.RequestsFor("/face/first.png").size(), 1u) << "one lookup for both cards";
    GiftOverlayHook::SetShowGiftHook({});
}

TEST_F(SendGiftTest, BurstOfNewGiftsOnEveryPoolThreadStoresEveryPicture)
{
    // Every worker of the shared pool waits for a picture at once: the
    // answers must not need a worker of their own.
    StandInPlatform platform;
    platform.Route("GET", "/pic/slow.gif",
                   StandInHttpServer::Reply{.body = "GIF", .delay = std::chrono::milliseconds(300)});
    const std::string gif = platform.BaseUrl() + "/pic/slow.gif";
    constexpr int kBurst = 8;  // twice the pool
    std::vector<std::uint32_t> ids;
    for (int i = 0; i < kBurst; ++i) ids.push_back(FreshGiftId());
    std::atomic<int> done{0};
    for (const std::uint32_t id : ids) {
        boost::asio::post(GetSharedThreadPool(), [&, id] {
            Feed(std::make_shared<BiliLiveCommandSendGift>(), GiftMessage(50, "辛", 1, 100, "慢礼物", id, gif));
            ++done;
        });
    }
    ASSERT_TRUE(WaitUntil([&] { return done == kBurst; }, std::chrono::seconds(20)));
    DataBase::FlushPending();  // the rows the pool's tasks wrote
    for (const std::uint32_t id : ids)
        EXPECT_TRUE(WaitUntil([id] { return !ResourceDatabase::GetInstance().IsGiftImageMissing(id); },
                              std::chrono::seconds(20)))
            << id;
    EXPECT_EQ(Gifts().size(), static_cast<std::size_t>(kBurst));
}

// A gift message whose picture lookup meets another program's lock on the
// picture file fetches the picture, once however many of its messages
// follow, and the picture is in the file once the lock has gone.
TEST_F(SendGiftTest, PictureFetchedAndStoredWhileAnotherProgramLocksThePictureFile)
{
    StandInPlatform platform;
    const std::string picture("GIF89a locked", 13);
    platform.Route("GET", "/pic/locked.gif", StandInHttpServer::Reply{.body = picture});
    const std::string gif = platform.BaseUrl() + "/pic/locked.gif";
    const std::uint32_t giftId = FreshGiftId();
    const auto message = [&] { return GiftMessage(51, "壬", 1, 100, "锁礼物", giftId, gif); };

    HeldWriteLock held(ResourceDatabase::kFileName, kResourceKey, HeldWriteLock::Mode::Exclusive);
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(Feed(std::make_shared<BiliLiveCommandSendGift>(), message()));
    ASSERT_TRUE(WaitUntil([&] { return platform.RequestsFor("/pic/locked.gif").size() == 1u; }))
        << "the picture was never fetched";
    ASSERT_TRUE(WaitUntil([&] { return !ResourceDatabase::GetInstance().IsGiftImageMissing(giftId); }));
    EXPECT_EQ(ResourceDatabase::GetInstance().GetGiftById(giftId).imageBase64, Base64(picture));
    // Later messages of the gift find it kept: no second fetch.
    ASSERT_TRUE(Feed(std::make_shared<BiliLiveCommandSendGift>(), message()));
    EXPECT_EQ(platform.RequestsFor("/pic/locked.gif").size(), 1u);

    held.Release();
    const std::string row = fmt::format("SELECT name || '|' || imageBase64 FROM giftImgs WHERE id = {};\n", giftId);
    // The picture file's writer never waits for a lock: a shell read that
    // runs back to back would keep its once-a-second retry out, as no reader
    // of the file does; the reads leave it room.
    EXPECT_TRUE(WaitUntil(
        [&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            return held.Run(row) == "锁礼物|" + Base64(picture) + "\n";
        },
        std::chrono::seconds(30)))
        << held.Run(row);
    EXPECT_EQ(platform.RequestsFor("/pic/locked.gif").size(), 1u);
    EXPECT_EQ(Gifts().size(), 4u);
}

// A lookup that fails for another reason than a lock (here the table is
// gone) fails the same way on every message: the picture is fetched once,
// and its failed store keeps the address from being fetched again for the
// back-off, however many messages of the gift follow.
TEST_F(SendGiftTest, APictureLookupThatKeepsFailingFetchesOncePerBackOff)
{
    StandInPlatform platform;
    platform.Route("GET", "/pic/tableless.gif", StandInHttpServer::Reply{.body = "GIF89a"});
    const std::string gif = platform.BaseUrl() + "/pic/tableless.gif";
    const std::uint32_t giftId = FreshGiftId();
    HeldWriteLock shell(ResourceDatabase::kFileName, kResourceKey);
    shell.Release();
    ASSERT_EQ(shell.Run("DROP TABLE giftImgs;\n"), "");

    for (int i = 0; i < 6; ++i) {
        ASSERT_TRUE(
            Feed(std::make_shared<BiliLiveCommandSendGift>(), GiftMessage(52, "癸", 1, 100, "无表", giftId, gif)));
        std::atomic<bool> settled{false};
        BiliRoomGiftInfoBase::GetInstance().WhenGiftImageSettled(giftId, [&] { settled = true; });
        ASSERT_TRUE(WaitUntil([&] { return settled.load(); }));
    }
    EXPECT_EQ(platform.RequestsFor("/pic/tableless.gif").size(), 1u);
    EXPECT_TRUE(ResourceDatabase::GetInstance().CreateTables());
}

TEST_F(SendGiftTest, PicturesAndAvatarsOnlyFromWebAddresses)
{
    StandInPlatform platform;
    platform.Route("GET", "/big.png", StandInHttpServer::Reply{.body = std::string(9 * 1024 * 1024, 'x')});
    const std::pair<std::string, std::string> cases[] = {
        {"file:///etc/passwd", "file:///etc/passwd 解析失败"},
        {"ftp://127.0.0.1/a.png", "ftp://127.0.0.1/a.png 解析失败"},
    };
    std::uint64_t uid = 300;
    for (const auto& [address, error] : cases) {
        SCOPED_TRACE(address);
        LogCapture log;
        const std::uint32_t giftId = FreshGiftId();
        ASSERT_TRUE(Feed(std::make_shared<BiliLiveCommandSendGift>(),
                         GiftMessage(++uid, "己", 1, 100, "辣条", giftId, address, address)));
        EXPECT_EQ(log.Count(LogLevel::Error, error), 1) << log.Dump();
        EXPECT_TRUE(ResourceDatabase::GetInstance().IsGiftImageMissing(giftId));
        EXPECT_EQ(Gifts().size(), static_cast<std::size_t>(uid - 300)) << "the gift itself goes on";
    }

    // An oversized avatar is a failed fetch: nothing is stored.
    LogCapture log;
    ASSERT_TRUE(Feed(std::make_shared<BiliLiveCommandSendGift>(),
                     GiftMessage(399, "己", 1, 100, "辣条", 1, "", platform.BaseUrl() + "/big.png")));
    ASSERT_TRUE(WaitUntil([&] {
        return log.CountContaining(LogLevel::Warning, "Failed to get user avatar response") +
                   log.CountContaining(LogLevel::Warning, "Avatar of ") >
               0;
    }));
    EXPECT_EQ(DataBase::GetInstance().GetSendGiftUser(399).sender.GetUid(), 0u);
}

// Every gift of a stream may name an avatar address that cannot be used:
// the line comes once a second with the count held back, not once per gift.
TEST_F(SendGiftTest, AFloodOfGiftsWithAnUnusableAvatarAddressLogsOnceASecond)
{
    ManualClock clock;
    ScopedClock installed{clock};
    LogCapture log;
    const std::string face = "ftp://127.0.0.1/a.png";
    constexpr std::uint64_t kGifts = 100;
    const auto gift = [&](std::uint64_t uid) {
        ASSERT_TRUE(
            Feed(std::make_shared<BiliLiveCommandSendGift>(), GiftMessage(uid, "己", 1, 100, "辣条", 1, "", face)));
    };
    // Senders new to this process: a sender's failed lookup is remembered.
    static std::uint64_t nextSender = 100000;
    const std::uint64_t first = nextSender;
    nextSender += kGifts + 1;
    for (std::uint64_t uid = first; uid < first + kGifts; ++uid) gift(uid);
    SettleLookups();
    EXPECT_EQ(log.Count(LogLevel::Error, face + " 解析失败"), 1) << log.Dump();
    clock.Advance(std::chrono::seconds(1));
    gift(first + kGifts);
    SettleLookups();
    // The second line counts those held back (the lookups a busy pool
    // coalesced never read the address, so the count is not exact).
    EXPECT_EQ(log.CountContaining(LogLevel::Error, face + " 解析失败"), 2) << log.Dump();
    EXPECT_EQ(log.CountContaining(LogLevel::Error, " more like this held back since the last one)"), 1) << log.Dump();
}

TEST_F(SendGiftTest, BlacklistedSenderOnlyBringsThePicture)
{
    StandInPlatform platform;
    platform.Route("GET", "/pic/b.gif", StandInHttpServer::Reply{.body = "GIF"});
    const std::uint32_t giftId = FreshGiftId();
    Config::GetInstance().AddBlacklistUid(66);
    const bool ran = Feed(std::make_shared<BiliLiveCommandSendGift>(),
                          GiftMessage(66, "庚", 9, 100000, "黑名单", giftId, platform.BaseUrl() + "/pic/b.gif",
                                      platform.BaseUrl() + "/face/b.png"));
    Config::GetInstance().RemoveBlacklistUid(66);
    ASSERT_TRUE(ran);
    EXPECT_TRUE(WaitUntil([&] { return !ResourceDatabase::GetInstance().IsGiftImageMissing(giftId); }));
    EXPECT_TRUE(Gifts().empty());
    EXPECT_TRUE(outgoing_.Lines().empty());
    EXPECT_TRUE(overlay_.Calls().empty());
    EXPECT_TRUE(platform.RequestsFor("/face/b.png").empty());
}

class CapturedSendGift : public SendGiftTest, public ::testing::WithParamInterface<std::filesystem::path> {};

TEST_P(CapturedSendGift, IsThankedAndStoredWhenComplete)
{
    const auto& file = GetParam();
    ASSERT_CAPTURED(file);
    {
        FreshRoom();
        std::ifstream in(file);
        const json message = json::parse(in);
        const json& data = message.at("data");
        const bool complete = data.contains("gift_info") && data["gift_info"].is_object();
        // Pictures and avatars are already cached: the test stays on loopback.
        if (complete) {
            ResourceDatabase::GetInstance().AddGift({data["giftId"].get<std::uint32_t>(), "x", 0, "u", "b"});
            User sender;
            sender.SetUid(data["uid"].get<std::uint64_t>());
            DataBase::GetInstance().UpsertSendGiftUser(sender, data["face"].get<std::string>(), "b");
        }
        LogCapture log;
        EXPECT_EQ(Feed(std::make_shared<BiliLiveCommandSendGift>(), message), complete) << log.Dump();
        const auto gifts = Gifts();
        if (!complete) {
            EXPECT_TRUE(gifts.empty());
            return;
        }
        ASSERT_EQ(gifts.size(), 1u);
        EXPECT_EQ(gifts[0].giftName, data["giftName"].get<std::string>());
        EXPECT_EQ(gifts[0].giftPrice, data["price"].get<std::int32_t>());
        EXPECT_EQ(gifts[0].giftCount, data["num"].get<std::int32_t>());
        EXPECT_EQ(gifts[0].sender.GetUid(), data["uid"].get<std::uint64_t>());
        const bool blindBox = data.contains("blind_gift") && data.at("blind_gift").is_object();
        EXPECT_EQ(BlindBoxes().size(), blindBox ? 1u : 0u);
    }
}

TEST_F(SendGiftTest, StalledPictureHostDoesNotDelayTheNextDanmaku)
{
    // More new gifts than the pool has workers, every picture on a host that
    // never answers, then a danmaku: its row must not wait for the pictures.
    StandInPlatform platform;
    platform.Route("GET", "/pic/stall.gif", StandInHttpServer::Reply{.stall = true});
    BiliRoomGiftInfoBase::SetPictureWaitLimit(std::chrono::seconds(30));
    auto& config = Config::GetInstance();
    const auto minShow = config.GetMinShowGiftValue();
    config.SetMinShowGiftValue(1000000);  // no overlay step left waiting after the test
    RegisterLiveCommands();
    auto& pool = ProcessingMessageThreadPool::GetInstance();
    for (int i = 0; i < 6; ++i) {
        pool.AddTask(
            {BiliApiUtil::LiveCommand::SendGift,
             GiftMessage(60, "癸", 1, 100, "停滞礼物", FreshGiftId(), platform.BaseUrl() + "/pic/stall.gif").dump()});
    }
    const std::string danmaku = nlohmann::json{
        {"cmd", "DANMU_MSG"},
        {"info",
         {nlohmann::json::array({0, 1}), "停滞之后", nlohmann::json::array({61, "子"}), 0, 0, 0, 0,
          0}}}.dump();
    pool.AddTask({BiliApiUtil::LiveCommand::Danmu, danmaku});
    const bool stored = WaitUntil(
        [] {
            DataBase::FlushPending();
            const auto found =
                DataBase::GetInstance().GetDanmakusByContent(0, std::numeric_limits<std::int64_t>::max(), "停滞之后");
            return found && !found->empty();
        },
        std::chrono::seconds(10));
    config.SetMinShowGiftValue(minShow);
    BiliRoomGiftInfoBase::SetPictureWaitLimit(std::chrono::seconds(5));
    EXPECT_TRUE(stored) << "the danmaku waited for the picture host";
}

TEST_F(SendGiftTest, GiftWhosePictureIsAlreadyBeingFetchedLogsNoError)
{
    // A combo: the same new gift on several threads while its picture is
    // still on the way. One download, no error, the picture stored.
    StandInPlatform platform;
    platform.Route("GET", "/pic/combo.gif",
                   StandInHttpServer::Reply{.body = "GIF", .delay = std::chrono::milliseconds(500)});
    const std::string gif = platform.BaseUrl() + "/pic/combo.gif";
    const std::uint32_t giftId = FreshGiftId();
    LogCapture log;
    std::vector<std::thread> senders;
    for (int i = 0; i < 4; ++i)
        senders.emplace_back([&] {
            Feed(std::make_shared<BiliLiveCommandSendGift>(), GiftMessage(70, "丑", 1, 100, "连击礼物", giftId, gif));
        });
    for (auto& sender : senders) sender.join();
    ASSERT_TRUE(WaitUntil([&] { return !ResourceDatabase::GetInstance().IsGiftImageMissing(giftId); }));
    EXPECT_EQ(platform.RequestsFor("/pic/combo.gif").size(), 1u);
    EXPECT_EQ(log.CountContaining(LogLevel::Error, "Failed to store the gift picture: User: 丑 "), 0) << log.Dump();
    EXPECT_EQ(Gifts().size(), 4u);
}
TEST_F(SendGiftTest, FailingPictureHostIsLeftAloneForAMinute)
{
    // A picture host that fails: the next gifts do not ask it again until
    // the back-off has passed, so a host that is down costs one connection a
    // minute per address, not one per gift.
    ManualClock clock;
    ScopedClock installed{clock};
    SetThanks(false, false, 1000000);
    StandInPlatform platform;
    platform.Route("GET", "/pic/gone.gif", StandInHttpServer::Reply{.status = 404});
    platform.Route("GET", "/face/gone.png", StandInHttpServer::Reply{.status = 404});
    const std::string gif = platform.BaseUrl() + "/pic/gone.gif";
    const std::string face = platform.BaseUrl() + "/face/gone.png";
    const std::uint32_t giftId = FreshGiftId();
    LogCapture log;
    const auto giftAndWait = [&](int failures) {
        ASSERT_TRUE(Feed(std::make_shared<BiliLiveCommandSendGift>(),
                         GiftMessage(80, "寅", 1, 100, "失败礼物", giftId, gif, face)));
        ASSERT_TRUE(WaitUntil([&] {
            return log.CountContaining(LogLevel::Warning, gif + " 获取失败") == failures &&
                   log.CountContaining(LogLevel::Warning, "Failed to get user avatar response") == failures;
        })) << log.Dump();
    };

    giftAndWait(1);
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(Feed(std::make_shared<BiliLiveCommandSendGift>(),
                         GiftMessage(80, "寅", 1, 100, "失败礼物", giftId, gif, face)));
    EXPECT_FALSE(WaitUntil(
        [&] {
            return platform.RequestsFor("/pic/gone.gif").size() + platform.RequestsFor("/face/gone.png").size() > 2;
        },
        std::chrono::milliseconds(500)))
        << "asked again within the minute";
    EXPECT_EQ(Gifts().size(), 4u) << "the gifts themselves are stored";

    clock.Advance(std::chrono::seconds(61));
    giftAndWait(2);
    EXPECT_EQ(platform.RequestsFor("/pic/gone.gif").size(), 2u);
    EXPECT_EQ(platform.RequestsFor("/face/gone.png").size(), 2u);
}

INSTANTIATE_TEST_SUITE_P(Captured, CapturedSendGift, ::testing::ValuesIn(SharedFixtures::Messages("SEND_GIFT")),
                         SharedFixtures::CaseName);
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(CapturedSendGift);
