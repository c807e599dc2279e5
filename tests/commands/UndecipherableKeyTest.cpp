// Gifts while the picture database's key setting does not decipher (an
// "endpoints.json" edited by hand, the key of another build): the picture
// database cannot open, and is tried again for each gift. In a process of
// its own, where nothing opened that database before.

#include "BiliLiveCommandSendGift.h"
#include "BiliRoomInfo.h"
#include "BilibiliConfig.h"
#include "BilibiliConfigLoader.h"
#include "Config.h"
#include "Endpoints.h"
#include "GiftCommandTestSupport.h"
#include "LogCapture.h"
#include "LogThrottle.h"
#include "ManualClock.h"
#include "ScopedClock.h"
#include "ScratchWorkingDirectory.h"
#include "StandInHttpServer.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <vector>

using namespace GiftTest;

namespace {

class UndecipherableKeyEnvironment : public ScratchWorkingDirectory {
public:
    UndecipherableKeyEnvironment() : ScratchWorkingDirectory("corvalen-undecipherable-") {}

    void SetUp() override
    {
        ScratchWorkingDirectory::SetUp();
        UseScratchDatabases("not a cipher text");
    }
};

const auto* gEnvironment = ::testing::AddGlobalTestEnvironment(new UndecipherableKeyEnvironment);

nlohmann::json GiftMessage(std::uint64_t uid, std::uint32_t giftId)
{
    return {{"cmd", "SEND_GIFT"},
            {"data",
             {{"uid", uid},
              {"uname", "甲"},
              {"guard_level", 0},
              {"face", ""},
              {"num", 1},
              {"price", 100},
              {"giftName", "小花花"},
              {"giftId", giftId},
              {"gift_info", {{"gif", "https://127.0.0.1:9/gift.gif"}}},
              {"blind_gift", nullptr}}}};
}

// Every gift is thanked and stored without its picture, and its overlay
// card keeps the gift's name and price from the message (the picture cache
// it would come from is closed); the log says why at most once a second for
// each line, with the count held back.
TEST(UndecipherablePictureKey, EveryGiftIsThankedAndStoredAndTheLogSaysWhyOnceASecond)
{
    ManualClock clock;
    const ScopedClock installed(clock);
    LogThrottle::ForgetEarlierLines();
    LogCapture log;
    FreshRoom();
    Config::GetInstance().SetCanThanksGift(true);
    const auto minShow = Config::GetInstance().GetMinShowGiftValue();
    Config::GetInstance().SetMinShowGiftValue(0);
    OutgoingRecorder outgoing;
    OverlayCalls overlay;

    constexpr int kGifts = 50;
    for (int i = 0; i < kGifts; ++i) {
        SCOPED_TRACE("gift " + std::to_string(i));
        EXPECT_NO_THROW(Feed(std::make_shared<BiliLiveCommandSendGift>(), GiftMessage(7000 + i, FreshGiftId())));
    }
    EXPECT_EQ(outgoing.Lines(), std::vector<std::string>(kGifts, "gift|甲|小花花|1"));
    EXPECT_EQ(Gifts().size(), static_cast<std::size_t>(kGifts));
    SettleLookups();
    const auto cards = overlay.Shown();
    EXPECT_EQ(cards.size(), static_cast<std::size_t>(kGifts));
    for (const auto& card : cards) {
        EXPECT_EQ(card.giftName, "小花花");
        EXPECT_EQ(card.price, 100u);
    }

    // One line a second for each thing that went wrong.
    for (const auto& [site, count] : log.CountPerCallSite(LogLevel::Error)) EXPECT_EQ(count, 1) << site << log.Dump();
    EXPECT_EQ(log.CountContaining(LogLevel::Error, "the key \"resourceDatabaseKey\" does not decipher"), 1)
        << log.Dump();

    clock.Advance(LogThrottle::kInterval);
    Feed(std::make_shared<BiliLiveCommandSendGift>(), GiftMessage(8000, FreshGiftId()));
    SettleLookups();
    EXPECT_EQ(log.CountContaining(LogLevel::Error, "does not decipher"), 2) << log.Dump();
    EXPECT_GE(log.CountContaining(LogLevel::Error, "more like this held back since the last one)"), 1) << log.Dump();
    Config::GetInstance().SetCanThanksGift(false);
    Config::GetInstance().SetMinShowGiftValue(minShow);
}

// The room lookup's reply also loads the room's gift catalogue into the
// picture database: that it cannot open costs the catalogue alone. The
// lookup is answered, the room's live state is told, and the log says why
// once.
TEST(UndecipherablePictureKey, TheRoomLookupIsAnsweredWithoutTheGiftCatalogue)
{
    LogThrottle::ForgetEarlierLines();
    LogCapture log;
    StandInHttpServer server;
    for (const char* key : {"biliApiHost", "biliLiveApiHost"}) Endpoints::Get().Set(key, server.Host());
    for (const char* key : {"biliApiPort", "biliLiveApiPort"}) Endpoints::Get().Set(key, server.Port());
    server.Route("GET", "/room/v1/Room/get_info",
                 StandInHttpServer::Reply{.status = 200,
                                          .headers = {{"Content-Type", "application/json"}},
                                          .body = nlohmann::json{{"code", 0},
                                                                 {"msg", "ok"},
                                                                 {"data",
                                                                  {{"uid", 2718},
                                                                   {"room_id", 5151},
                                                                   {"attention", 40},
                                                                   {"online", 7},
                                                                   {"live_status", 1},
                                                                   {"parent_area_id", 9},
                                                                   {"area_id", 371}}}}
                                                      .dump()});
    BilibiliConfigLoader::Install();
    BilibiliConfigLoader::SetAccountWaitLimit(std::chrono::seconds(5));
    BilibiliConfigLoader::SetProfileLookupHook(
        [](std::uint64_t, BilibiliConfigLoader::ProfileDone done) { done(std::nullopt); });
    BilibiliConfig::GetInstance().SetRoomId(5151);
    // The room object as the window holds it, told of every room reply.
    auto room = std::make_shared<BiliRoomInfo>(5151);
    std::promise<std::pair<bool, bool>> told;
    room->SetOnLiveState([&told](bool living, bool ownerNamed) { told.set_value({living, ownerNamed}); });
    BilibiliConfigLoader::SetRoomReplyHook([room](std::uint64_t id, const std::optional<std::string>& body,
                                                  bool ownerNamed) { room->OnRoomInfoResponse(id, body, ownerNamed); });

    for (int lookup = 0; lookup < 3; ++lookup) {
        SCOPED_TRACE("lookup " + std::to_string(lookup));
        EXPECT_EQ(BilibiliConfigLoader::LookupRoomOwner().kind, LookupAnswer::Kind::Taken) << log.Dump();
        EXPECT_EQ(Config::GetInstance().GetLiveAnchorUID(), 2718u);
        if (lookup == 0) {
            auto liveState = told.get_future();
            ASSERT_EQ(liveState.wait_for(std::chrono::seconds(5)), std::future_status::ready);
            EXPECT_EQ(liveState.get(), std::make_pair(true, true));
            room->SetOnLiveState(nullptr);
        }
        EXPECT_EQ(room->GetAttention(), 40u);
    }
    for (const auto& request : server.Requests()) EXPECT_EQ(request.path, "/room/v1/Room/get_info");
    for (const auto& [site, count] : log.CountPerCallSite(LogLevel::Error)) EXPECT_EQ(count, 1) << site << log.Dump();
    EXPECT_EQ(log.CountContaining(LogLevel::Error, "the key \"resourceDatabaseKey\" does not decipher"), 1)
        << log.Dump();
    BilibiliConfigLoader::SetRoomReplyHook(nullptr);
    BilibiliConfigLoader::SetProfileLookupHook(nullptr);
}

}  // namespace
