#include "BiliLiveCommandSendGiftV2.h"

#include "GiftReceipt.h"
#include "GiftSenderAvatar.h"
#include "Logger.h"
#include "PbPayload.h"
#include "SendGiftV2.pb.h"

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
    if (!PbPayload::Read(root, payload)) return false;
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
    for (const auto& entry : gifts)
        GiftReceipt::CachePicture(entry.giftId, entry.giftName, entry.giftPrice, entry.imageUrl, entry.giftName);
}

void BiliLiveCommandSendGiftV2::ExecuteForViewer()
{
    // Every thanks and row first, the overlay after the avatar refresh: the
    // overlay messages of one message follow each other in entry order.
    const GiftReceipt receipt(user, originalGiftName, originalGiftPrice);
    for (const auto& entry : gifts) {
        receipt.ThankAndRecord(entry.giftName, entry.giftCount, entry.giftPrice, [&] {
            return fmt::format("{} {} x{}", user.ToString(), entry.giftName, entry.giftCount);
        });
    }
    GetSendGiftUserMessage();
    for (const auto& entry : gifts) receipt.ShowOnOverlay(entry.giftId, entry.giftCount, entry.giftPrice);
}

bool BiliLiveCommandSendGiftV2::GetSendGiftUserMessage() const { return GiftSenderAvatar::Refresh(user); }
