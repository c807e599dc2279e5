#include "GiftReceipt.h"

#include "BiliRoomGiftInfoBase.h"
#include "CommandOutput.h"
#include "Config.h"
#include "DataBase.h"
#include "GiftOverlayHook.h"
#include "GiftValues.h"
#include "Logger.h"

using GiftValues::ToInt32;

void GiftReceipt::CachePicture(std::uint32_t giftId, const std::string& name, std::uint32_t price,
                               const std::string& imageUrl, std::string description)
{
    BiliRoomGiftInfoBase::GetInstance().CacheGiftImage(
        giftId, name, price, imageUrl, [description = std::move(description)](bool stored) {
            if (stored)
                LOG_DEBUG("Gift data added: {}", description);
            else
                LOG_ERROR("Failed to store the gift picture: {}", description);
        });
}

void GiftReceipt::ThankAndRecord(const std::string& name, std::uint32_t count, std::uint32_t price,
                                 const std::function<std::string()>& describe) const
{
    auto& config = Config::GetInstance();
    if (config.CanThanksGift()) {
        if (config.CanThanksBlindBox() && !boxName_.empty()) {
            const auto profit = GiftValues::BlindBoxProfit(count, price, boxPrice_);
            CommandOutput::ThankBlindBox(sender_.GetUname(), boxName_, count, profit);
        } else {
            CommandOutput::ThankGift(sender_.GetUname(), name, count);
        }
    }

    // The rows do not depend on the thanks settings.
    auto& database = DataBase::GetInstance();
    if (!database.AddGift(name, ToInt32(price), ToInt32(count), sender_))
        LOG_ERROR("Failed to add Gift to {}", describe());
    if (!boxName_.empty() &&
        !database.AddBlindBox(name, ToInt32(price), ToInt32(count), boxName_, ToInt32(boxPrice_), sender_))
        LOG_ERROR("Failed to add Blind Box to {}", describe());
}

void GiftReceipt::ShowOnOverlay(std::uint32_t giftId, std::uint32_t count, std::uint32_t price) const
{
    if (!GiftValues::ReachesMinimum(GiftValues::WholeYuan(price, count), Config::GetInstance().GetMinShowGiftValue()))
        return;
    // Once the gift's picture download ends, or its wait limit passes.
    BiliRoomGiftInfoBase::GetInstance().WhenGiftImageSettled(
        giftId, [uid = sender_.GetUid(), giftId, count, level = sender_.GetGuardLevel()] {
            GiftOverlayHook::ShowGift({.uid = uid, .giftId = giftId, .count = count, .guardLevel = level});
        });
}
