#include "BiliLiveCommandSendGiftV2.h"

#include "BiliRoomGiftInfoBase.h"
#include "Config.h"
#include "DataBase.h"
#include "GiftOverlayHook.h"
#include "GiftSenderAvatar.h"
#include "GiftValues.h"
#include "Logger.h"
#include "CommandOutput.h"
#include "PbPayload.h"
#include "SendGiftV2.pb.h"

using GiftValues::ToInt32;

std::string BiliLiveCommandSendGiftV2::ToString() const
{
    if (gifts.empty()) return user.ToString();
    const GiftEntry& first = gifts.front();
    if (!originalGiftName.empty())
        return fmt::format("{} {} {} x{}", user.ToString(), giftAction.empty() ? "爆出" : giftAction,
                           originalGiftName, first.giftCount);
    return fmt::format("{} {} {} x{}", user.ToString(), first.action.empty() ? "赠送" : first.action,
                       first.giftName, first.giftCount);
}

void BiliLiveCommandSendGiftV2::Reset()
{
    user = User();
    gifts.clear();
    originalGiftPrice = 0;
    originalGiftName.clear();
    giftAction.clear();
}

bool BiliLiveCommandSendGiftV2::Parse(const simdjson::dom::element& root)
{
    Reset();
    Corvalen::SendGiftV2 payload;
    if (!PbPayload::Read(root, payload)) {
        ReturnToPool();
        return false;
    }
    ReadPayload(payload);
    CacheGiftPictures();
    Execute();
    return true;
}

void BiliLiveCommandSendGiftV2::ReadPayload(const Corvalen::SendGiftV2& payload)
{
    user.SetUid(payload.uid());
    user.SetUname(payload.uname());
    if (!payload.face().empty()) user.SetFace(payload.face());

    // The detailed medal wins whenever it is there, even with both levels 0.
    if (payload.has_sender() && payload.sender().has_medal()) {
        const auto& medal = payload.sender().medal();
        if (medal.medal_level() != 0) user.SetMedalLevel(medal.medal_level());
        if (medal.guard_level() != 0) user.SetGuardLevel(medal.guard_level());
    } else if (payload.has_medal()) {
        const auto& medal = payload.medal();
        if (medal.medal_level() != 0) {
            user.SetMedalLevel(medal.medal_level());
            if (medal.guard_level() != 0) user.SetGuardLevel(medal.guard_level());
        }
    }

    if (payload.has_blind()) {
        originalGiftPrice = payload.blind().original_gift_price();
        originalGiftName = payload.blind().original_gift_name();
        giftAction = payload.blind().gift_action();
    }

    gifts.reserve(static_cast<std::size_t>(payload.gift_size()));
    for (const auto& gift : payload.gift()) {
        GiftEntry entry;
        entry.giftId = gift.gift_id();
        entry.giftName = gift.gift_name();
        entry.giftCount = gift.num();
        entry.giftPrice = gift.price();
        entry.action = gift.action();
        if (gift.has_effect()) entry.imageUrl = gift.effect().img_basic();
        gifts.push_back(std::move(entry));
    }
}

void BiliLiveCommandSendGiftV2::CacheGiftPictures() const
{
    for (const auto& entry : gifts) {
        // In the background; a download of this gift already under way stores it.
        BiliRoomGiftInfoBase::GetInstance().CacheGiftImage(entry.giftId, entry.giftName, entry.giftPrice,
                                                           entry.imageUrl, [name = entry.giftName](bool stored) {
                                                               if (stored)
                                                                   LOG_DEBUG("Gift data added: {}", name);
                                                               else
                                                                   LOG_ERROR("Failed to store the gift picture: {}",
                                                                             name);
                                                           });
    }
}

void BiliLiveCommandSendGiftV2::Execute()
{
    auto& config = Config::GetInstance();
    if (config.IsUidInBlacklist(user.GetUid())) {
        ReturnToPool();
        return;
    }
    LOG_DEBUG("{}", ToString());

    auto& database = DataBase::GetInstance();
    for (const auto& entry : gifts) {
        if (config.CanThanksGift()) {
            if (config.CanThanksBlindBox() && !originalGiftName.empty()) {
                const auto profit = GiftValues::BlindBoxProfit(entry.giftCount, entry.giftPrice, originalGiftPrice);
                CommandOutput::ThankBlindBox(user.GetUname(), originalGiftName, entry.giftCount, profit);
            } else {
                CommandOutput::ThankGift(user.GetUname(), entry.giftName, entry.giftCount);
            }
        }
        if (!database.AddGift(entry.giftName, ToInt32(entry.giftPrice), ToInt32(entry.giftCount), user))
            LOG_ERROR("Failed to add Gift to {} {} x{}", user.ToString(), entry.giftName, entry.giftCount);
        if (!originalGiftName.empty() &&
            !database.AddBlindBox(entry.giftName, ToInt32(entry.giftPrice), ToInt32(entry.giftCount), originalGiftName,
                                  ToInt32(originalGiftPrice), user))
            LOG_ERROR("Failed to add Blind Box to {} {} x{}", user.ToString(), entry.giftName, entry.giftCount);
    }

    GetSendGiftUserMessage();

    for (const auto& entry : gifts) {
        if (GiftValues::ReachesMinimum(GiftValues::WholeYuan(entry.giftPrice, entry.giftCount),
                                       config.GetMinShowGiftValue())) {
            // Once the gift's picture download ends, or its wait limit passes.
            BiliRoomGiftInfoBase::GetInstance().WhenGiftImageSettled(
                entry.giftId,
                [uid = user.GetUid(), id = entry.giftId, count = entry.giftCount, level = user.GetGuardLevel()] {
                    GiftOverlayHook::ShowGift(uid, id, count, level);
                });
        }
    }
    ReturnToPool();
}

bool BiliLiveCommandSendGiftV2::GetSendGiftUserMessage() const { return GiftSenderAvatar::Refresh(user); }
