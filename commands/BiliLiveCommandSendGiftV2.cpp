#include "BiliLiveCommandSendGiftV2.h"

#include "GiftReceipt.h"
#include "GiftSenderAvatar.h"
#include "Logger.h"
#include "PbPayload.h"
#include "SendGiftV2.pb.h"
#include "TextBound.h"

std::string BiliLiveCommandSendGiftV2::ToString() const
{
    if (gifts_.empty()) return user_.ToString();
    const GiftEntry& first = gifts_.front();
    if (!originalGiftName_.empty())
        return fmt::format("{} {} {} x{}", user_.ToString(), giftAction_.empty() ? "爆出" : giftAction_,
                           originalGiftName_, first.giftCount);
    return fmt::format("{} {} {} x{}", user_.ToString(), first.action.empty() ? "赠送" : first.action, first.giftName,
                       first.giftCount);
}

void BiliLiveCommandSendGiftV2::Reset()
{
    user_ = User();
    gifts_.clear();
    originalGiftPrice_ = 0;
    originalGiftName_.clear();
    giftAction_.clear();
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
    user_.SetUid(payload.uid());
    user_.SetUname(payload.uname());
    if (!payload.face().empty()) user_.SetFace(payload.face());

    // The detailed medal wins whenever it is there, even with both levels 0.
    if (payload.has_sender() && payload.sender().has_medal()) {
        const auto& medal = payload.sender().medal();
        if (medal.medal_level() != 0) user_.SetMedalLevel(medal.medal_level());
        if (medal.guard_level() != 0) user_.SetGuardLevel(medal.guard_level());
    } else if (payload.has_medal()) {
        const auto& medal = payload.medal();
        if (medal.medal_level() != 0) {
            user_.SetMedalLevel(medal.medal_level());
            if (medal.guard_level() != 0) user_.SetGuardLevel(medal.guard_level());
        }
    }

    if (payload.has_blind()) {
        originalGiftPrice_ = payload.blind().original_gift_price();
        originalGiftName_ = TextBound::Stored(payload.blind().original_gift_name());
        giftAction_ = payload.blind().gift_action();
    }

    gifts_.reserve(static_cast<std::size_t>(payload.gift_size()));
    for (const auto& gift : payload.gift()) {
        GiftEntry entry;
        entry.giftId = gift.gift_id();
        entry.giftName = TextBound::Stored(gift.gift_name());
        entry.giftCount = gift.num();
        entry.giftPrice = gift.price();
        entry.action = gift.action();
        if (gift.has_effect()) entry.imageUrl = gift.effect().img_basic();
        gifts_.push_back(std::move(entry));
    }
}

void BiliLiveCommandSendGiftV2::CacheGiftPictures() const
{
    for (const auto& entry : gifts_)
        GiftReceipt::CachePicture(entry.giftId, entry.giftName, entry.giftPrice, entry.imageUrl, entry.giftName);
}

void BiliLiveCommandSendGiftV2::ExecuteForViewer()
{
    // Every thanks and row first, then the avatar and the overlay: the
    // overlay messages of one message follow each other in entry order.
    const GiftReceipt receipt(user_, originalGiftName_, originalGiftPrice_);
    for (const auto& entry : gifts_) {
        receipt.ThankAndRecord(entry.giftName, entry.giftCount, entry.giftPrice, [&] {
            return fmt::format("{} {} x{}", user_.ToString(), entry.giftName, entry.giftCount);
        });
    }
    std::vector<GiftReceipt::Shown> shown;
    shown.reserve(gifts_.size());
    for (const auto& entry : gifts_) shown.push_back({entry.giftId, entry.giftCount, entry.giftPrice, entry.giftName});
    receipt.RefreshAvatarAndShow(shown);
}

bool BiliLiveCommandSendGiftV2::GetSendGiftUserMessage() const { return GiftSenderAvatar::Refresh(user_); }
