#pragma once

// "SEND_GIFT": one viewer sent one or more pieces of one gift, possibly the
// gift that came out of a blind box. Stores a missing gift picture (in
// Parse, so before the blacklist test), thanks through the grouped gift or
// blind-box thanks, writes the gift (and blind-box) rows, refreshes the
// sender's avatar and shows the gift on the overlay, under the sender's name
// from the message, when its whole-yuan value reaches the configured
// minimum (a first-time sender's card waits for the avatar, a few seconds
// at most).

#include "BiliLiveViewerCommand.h"
#include "User.h"

#include <cstdint>
#include <string>

class BiliLiveCommandSendGift : public BiliLiveViewerCommand {
public:
    std::string ToString() const override;
    bool Parse(const simdjson::dom::element& root) override;
    LiveCommand GetCommandType() const override { return LiveCommand::SendGift; }

    // The avatar refresh of the sender; false when the avatar URL is refused.
    bool GetSendGiftUserMessage() const;

protected:
    const User& Viewer() const override { return user_; }
    void ExecuteForViewer() override;

private:
    void Reset();
    void CacheGiftPicture() const;

    User user_;
    std::uint32_t giftCount_ = 0;
    std::uint32_t giftId_ = 0;
    std::string giftGifUrl_;
    std::uint32_t giftPrice_ = 0;  // one piece, thousandths of a yuan
    std::string giftName_;
    std::uint32_t originalGiftPrice_ = 0;  // the opened box, thousandths of a yuan
    std::string originalGiftName_;         // not empty: a blind-box gift
};
