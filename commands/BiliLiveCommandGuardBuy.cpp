#include "BiliLiveCommandGuardBuy.h"

#include "CommandOutput.h"
#include "Config.h"
#include "DataBase.h"
#include "GiftOverlayHook.h"
#include "GiftSenderAvatar.h"
#include "GiftValues.h"
#include "LogThrottle.h"
#include "Logger.h"
#include "SimdjsonErrorName.h"

#include <array>

using GiftValues::ToInt32;
using GiftValues::ToUint32;

namespace {

const std::array<std::string, 4> kGuardLevelNames{"", "总督", "提督", "舰长"};
constexpr std::array<std::uint32_t, 4> kGuardGiftIds{0, 9997, 9998, 9999};

}  // namespace

const std::string& BiliLiveCommandGuardBuy::GuardLevelName(std::uint32_t level)
{
    return level < kGuardLevelNames.size() ? kGuardLevelNames[level] : kGuardLevelNames[0];
}

std::uint32_t BiliLiveCommandGuardBuy::GuardGiftId(std::uint32_t level)
{
    return level < kGuardGiftIds.size() ? kGuardGiftIds[level] : 0;
}

std::string BiliLiveCommandGuardBuy::ToString() const
{
    return fmt::format("User: {} 购买了舰长, GuardLevel: {}, Num: {}, Price: {}", user_.GetUname(), guardLevel_,
                       guardCount_, guardPrice_);
}

void BiliLiveCommandGuardBuy::Reset()
{
    user_ = User();
    guardLevel_ = 0;
    guardCount_ = 0;
    guardPrice_ = 0;
}

bool BiliLiveCommandGuardBuy::Parse(const simdjson::dom::element& root)
{
    Reset();
    simdjson::dom::object data;
    if (root["data"].get(data) != simdjson::SUCCESS) {
        LOG_THROTTLED(LogLevel::Error, "Failed to parse data from message");
        return false;
    }
    std::string_view username;
    std::uint64_t uid = 0, level = 0, num = 0, price = 0;
    const auto usernameError = data["username"].get(username);
    const auto uidError = data["uid"].get(uid);
    const auto levelError = data["guard_level"].get(level);
    const auto numError = data["num"].get(num);
    const auto priceError = data["price"].get(price);

    if (uidError) {
        LOG_THROTTLED(LogLevel::Error, "Failed to parse userId: {}", uidError);
        return false;
    }
    user_.SetUid(uid);
    if (usernameError) {
        LOG_THROTTLED(LogLevel::Error, "Failed to parse userName: {}", usernameError);
        return false;
    }
    user_.SetUname(username);
    // A missing level is no error: the purchase goes on as level 0.
    if (!levelError) {
        guardLevel_ = ToUint32(level);
        user_.SetGuardLevel(guardLevel_);
    }
    if (numError) {
        LOG_THROTTLED(LogLevel::Error, "Failed to parse num: {}", numError);
        return false;
    }
    guardCount_ = ToUint32(num);
    if (priceError) {
        LOG_THROTTLED(LogLevel::Error, "Failed to parse price: {}", priceError);
        return false;
    }
    guardPrice_ = ToUint32(price);

    Execute();
    return true;
}

void BiliLiveCommandGuardBuy::ExecuteForViewer()
{
    const std::string& levelName = GuardLevelName(guardLevel_);
    if (Config::GetInstance().CanThanksGift())
        CommandOutput::Say(fmt::format("感谢{}购买了{}x{}", user_.GetUname(), levelName, guardCount_), 0);
    if (!DataBase::GetInstance().AddGift(levelName, ToInt32(guardPrice_), ToInt32(guardCount_), user_))
        LOG_THROTTLED(LogLevel::Error, "Failed to add Guard Buy to {}", ToString());
    auto shown = ShownOnOverlay(user_, guardLevel_, guardCount_, guardPrice_);
    if (GiftSenderAvatar::IsKnown(user_.GetUid())) {
        GiftOverlayHook::ShowGift(shown);
        return;
    }
    // The message names no avatar: the card waits for the buyer's profile
    // and avatar (a few seconds at most), and is shown without it if they
    // fail or take longer.
    GiftSenderAvatar::LookUpThen(user_, [shown = std::move(shown)] { GiftOverlayHook::ShowGift(shown); });
}

GiftOverlayHook::ShownGift BiliLiveCommandGuardBuy::ShownOnOverlay(const User& buyer, std::uint32_t level,
                                                                   std::uint32_t count, std::uint32_t price)
{
    // The caches know neither the stand-in gift id nor, often, the buyer:
    // the card takes both names and the price from the message.
    return {.uid = buyer.GetUid(),
            .giftId = GuardGiftId(level),
            .count = count,
            .guardLevel = level,
            .senderName = buyer.GetUname(),
            .giftName = GuardLevelName(level),
            .price = price};
}
