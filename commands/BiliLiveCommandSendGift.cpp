#include "BiliLiveCommandSendGift.h"

#include "GiftReceipt.h"
#include "GiftSenderAvatar.h"
#include "GiftValues.h"
#include "LogThrottle.h"
#include "Logger.h"
#include "SimdjsonErrorName.h"
#include "TextBound.h"

using GiftValues::ToUint32;

std::string BiliLiveCommandSendGift::ToString() const
{
    return fmt::format(
        "User: {} 赠送, GiftCount: {}, GiftPrice: {}, GiftName: {}, OriginalGiftPrice: {}, "
        "OriginalGiftName: {}",
        user_.GetUname(), giftCount_, giftPrice_, giftName_, originalGiftPrice_, originalGiftName_);
}

void BiliLiveCommandSendGift::Reset()
{
    user_ = User();
    giftCount_ = 0;
    giftId_ = 0;
    giftGifUrl_.clear();
    giftPrice_ = 0;
    giftName_.clear();
    originalGiftPrice_ = 0;
    originalGiftName_.clear();
}

bool BiliLiveCommandSendGift::Parse(const simdjson::dom::element& root)
{
    Reset();
    simdjson::dom::object data;
    if (root["data"].get(data) != simdjson::SUCCESS) {
        LOG_THROTTLED(LogLevel::Error, "Failed to parse data from message");
        return false;
    }

    std::string_view uname, face, name;
    std::uint64_t uid = 0, guardLevel = 0, num = 0, price = 0, id = 0;
    const auto unameError = data["uname"].get(uname);
    const auto uidError = data["uid"].get(uid);
    const auto guardLevelError = data["guard_level"].get(guardLevel);
    const auto faceError = data["face"].get(face);
    const auto numError = data["num"].get(num);
    const auto priceError = data["price"].get(price);
    const auto nameError = data["giftName"].get(name);
    const auto idError = data["giftId"].get(id);

    if (uidError) {
        LOG_THROTTLED(LogLevel::Error, "Failed to parse userId: {}", uidError);
        return false;
    }
    user_.SetUid(uid);
    if (unameError) {
        LOG_THROTTLED(LogLevel::Error, "Failed to parse userName: {}", unameError);
        return false;
    }
    user_.SetUname(uname);
    if (guardLevelError) {
        LOG_THROTTLED(LogLevel::Error, "Failed to parse guardLevel: {}", guardLevelError);
        return false;
    }
    user_.SetGuardLevel(ToUint32(guardLevel));
    if (faceError) {
        LOG_THROTTLED(LogLevel::Error, "Failed to parse face: {}", faceError);
        return false;
    }
    user_.SetFace(face);
    if (numError) {
        LOG_THROTTLED(LogLevel::Error, "Failed to parse giftCount: {}", numError);
        return false;
    }
    giftCount_ = ToUint32(num);
    if (priceError) {
        LOG_THROTTLED(LogLevel::Error, "Failed to parse giftPrice: {}", priceError);
        return false;
    }
    giftPrice_ = ToUint32(price);
    if (nameError) {
        LOG_THROTTLED(LogLevel::Error, "Failed to parse giftName: {}", nameError);
        return false;
    }
    giftName_ = TextBound::Stored(name);
    if (idError) {
        LOG_THROTTLED(LogLevel::Error, "Failed to parse giftID: {}", idError);
        return false;
    }
    giftId_ = ToUint32(id);

    simdjson::dom::object giftInfo;
    if (data["gift_info"].get(giftInfo) != simdjson::SUCCESS) {
        LOG_THROTTLED(LogLevel::Error, "Failed to parse gift_info from message");
        return false;
    }
    std::string_view gif;
    if (const auto error = giftInfo["gif"].get(gif)) {
        LOG_THROTTLED(LogLevel::Error, "Failed to parse giftGifUrl: {}", error);
        return false;
    }
    giftGifUrl_ = gif;

    // Anything but an object (null above all) is an ordinary gift.
    simdjson::dom::object blindGift;
    if (data["blind_gift"].get(blindGift) == simdjson::SUCCESS) {
        std::uint64_t boxPrice = 0;
        if (const auto error = blindGift["original_gift_price"].get(boxPrice)) {
            LOG_THROTTLED(LogLevel::Error, "Failed to parse original_gift_price: {}", error);
            return false;
        }
        originalGiftPrice_ = ToUint32(boxPrice);
        std::string_view boxName;
        if (const auto error = blindGift["original_gift_name"].get(boxName)) {
            LOG_THROTTLED(LogLevel::Error, "Failed to parse original_gift_name: {}", error);
            return false;
        }
        originalGiftName_ = TextBound::Stored(boxName);
    }

    CacheGiftPicture();
    Execute();
    return true;
}

void BiliLiveCommandSendGift::CacheGiftPicture() const
{
    GiftReceipt::CachePicture(giftId_, giftName_, giftPrice_, giftGifUrl_, ToString());
}

void BiliLiveCommandSendGift::ExecuteForViewer()
{
    const GiftReceipt receipt(user_, originalGiftName_, originalGiftPrice_);
    receipt.ThankAndRecord(giftName_, giftCount_, giftPrice_, [this] { return ToString(); });
    receipt.RefreshAvatarAndShow({{giftId_, giftCount_, giftPrice_, giftName_}});
}

bool BiliLiveCommandSendGift::GetSendGiftUserMessage() const { return GiftSenderAvatar::Refresh(user_); }
