#include "GiftReceipt.h"

#include "BiliRoomGiftInfoBase.h"
#include "CommandOutput.h"
#include "Config.h"
#include "DataBase.h"
#include "GiftOverlayHook.h"
#include "GiftSenderAvatar.h"
#include "GiftValues.h"
#include "LogThrottle.h"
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
                LOG_THROTTLED(LogLevel::Error, "Failed to store the gift picture: {}", description);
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
        LOG_THROTTLED(LogLevel::Error, "Failed to add Gift to {}", describe());
    if (!boxName_.empty() &&
        !database.AddBlindBox(name, ToInt32(price), ToInt32(count), boxName_, ToInt32(boxPrice_), sender_))
        LOG_THROTTLED(LogLevel::Error, "Failed to add Blind Box to {}", describe());
}

void GiftReceipt::RefreshAvatarAndShow(const std::vector<Shown>& gifts) const
{
    std::vector<GiftOverlayHook::ShownGift> cards;
    for (const Shown& gift : gifts) {
        // The minimum is read again for each gift.
        if (!GiftValues::ReachesMinimum(GiftValues::WholeYuan(gift.price, gift.count),
                                        Config::GetInstance().GetMinShowGiftValue()))
            continue;
        cards.push_back({.uid = sender_.GetUid(),
                         .giftId = gift.giftId,
                         .count = gift.count,
                         .guardLevel = sender_.GetGuardLevel(),
                         .senderName = sender_.GetUname(),
                         // Shown where the picture cache does not know the gift (its
                         // picture not fetched, the cache closed); the cache's first.
                         .giftName = gift.name,
                         .price = gift.price});
    }
    const auto show = [cards] {
        for (const auto& card : cards) {
            // Once the gift's picture download ends, or its wait limit passes.
            BiliRoomGiftInfoBase::GetInstance().WhenGiftImageSettled(card.giftId,
                                                                     [card] { GiftOverlayHook::ShowGift(card); });
        }
    };
    if (cards.empty() || GiftSenderAvatar::IsKnown(sender_.GetUid())) {
        GiftSenderAvatar::Refresh(sender_);
        show();
        return;
    }
    // A first-time sender: the cards wait for the avatar, within bounds.
    GiftSenderAvatar::LookUpThen(sender_, show);
}
