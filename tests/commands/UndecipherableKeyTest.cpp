// Gifts while the picture database's key setting does not decipher (an
// "endpoints.json" edited by hand, the key of another build): the picture
// database cannot open, and is tried again for each gift. In a process of
// its own, where nothing opened that database before.

#include "BiliLiveCommandSendGift.h"
#include "Config.h"
#include "GiftCommandTestSupport.h"
#include "LogCapture.h"
#include "LogThrottle.h"
#include "ManualClock.h"
#include "ScopedClock.h"
#include "ScratchWorkingDirectory.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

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

// Every gift is thanked and stored without its picture, and the log says
// why at most once a second for each line, with the count held back.
TEST(UndecipherablePictureKey, EveryGiftIsThankedAndStoredAndTheLogSaysWhyOnceASecond)
{
    ManualClock clock;
    const ScopedClock installed(clock);
    LogThrottle::ForgetEarlierLines();
    LogCapture log;
    FreshRoom();
    Config::GetInstance().SetCanThanksGift(true);
    OutgoingRecorder outgoing;

    constexpr int kGifts = 50;
    for (int i = 0; i < kGifts; ++i) {
        SCOPED_TRACE("gift " + std::to_string(i));
        EXPECT_NO_THROW(Feed(std::make_shared<BiliLiveCommandSendGift>(), GiftMessage(7000 + i, FreshGiftId())));
    }
    EXPECT_EQ(outgoing.Lines(), std::vector<std::string>(kGifts, "gift|甲|小花花|1"));
    EXPECT_EQ(Gifts().size(), static_cast<std::size_t>(kGifts));
    SettleLookups();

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
}

}  // namespace
