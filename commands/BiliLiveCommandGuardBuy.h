#pragma once

// "GUARD_BUY": a viewer bought terms of a guard membership. Thanked at once
// with its own danmaku, recorded as a gift named after the level and always
// shown on the overlay under the level's stand-in gift id, named after the
// buyer and the level and on the background of the purchase's value. A buyer
// the avatar cache does not know is looked up first: the card follows once
// the avatar is stored or the lookup failed, a few seconds at most
// (GiftSenderAvatar::LookUpThen).

#include "BiliLiveViewerCommand.h"
#include "GiftOverlayHook.h"
#include "User.h"

#include <cstdint>
#include <string>

class BiliLiveCommandGuardBuy : public BiliLiveViewerCommand {
public:
    // "总督", "提督", "舰长" for 1 to 3; empty for any other level.
    static const std::string& GuardLevelName(std::uint32_t level);
    // 9997, 9998, 9999 for 1 to 3; 0 for any other level.
    static std::uint32_t GuardGiftId(std::uint32_t level);
    // The overlay card of a purchase: the buyer's name, the level's name as
    // the gift's, the price as sent (one term), under the level's stand-in id.
    static GiftOverlayHook::ShownGift ShownOnOverlay(const User& buyer, std::uint32_t level, std::uint32_t count,
                                                     std::uint32_t price);

    std::string ToString() const override;
    bool Parse(const simdjson::dom::element& root) override;
    LiveCommand GetCommandType() const override { return LiveCommand::GuardBuy; }

protected:
    const User& Viewer() const override { return user_; }
    void ExecuteForViewer() override;

private:
    void Reset();

    User user_;
    std::uint32_t guardLevel_ = 0;  // as sent, not limited to 1 to 3
    std::uint32_t guardCount_ = 0;
    std::uint32_t guardPrice_ = 0;  // as sent; recorded as the unit price
};
