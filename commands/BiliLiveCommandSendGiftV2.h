#pragma once

// "SEND_GIFT_V2": the protobuf form of the gift message. One message may
// carry several gift entries of one sender; each is thanked, recorded and
// checked for the overlay on its own, and the sender's avatar is refreshed
// once per message.

#include "BiliLiveViewerCommand.h"
#include "User.h"

#include <cstdint>
#include <string>
#include <vector>

namespace Corvalen {
class SendGiftV2;
}

class BiliLiveCommandSendGiftV2 : public BiliLiveViewerCommand {
public:
    // One gift of the message.
    struct GiftEntry {
        std::uint32_t giftId = 0;
        std::uint32_t giftCount = 0;
        std::uint32_t giftPrice = 0;  // one piece, thousandths of a yuan
        std::string giftName;
        std::string action;    // only for ToString
        std::string imageUrl;  // empty without a picture
    };

    std::string ToString() const override;
    bool Parse(const simdjson::dom::element& root) override;
    LiveCommand GetCommandType() const override { return LiveCommand::SendGiftV2; }

    bool GetSendGiftUserMessage() const;

    // What the last Parse read.
    const User& GetUser() const { return user_; }
    const std::vector<GiftEntry>& GetGifts() const { return gifts_; }

protected:
    const User& Viewer() const override { return user_; }
    void ExecuteForViewer() override;

private:
    void Reset();
    void ReadPayload(const Corvalen::SendGiftV2& payload);
    void CacheGiftPictures() const;

    User user_;
    std::vector<GiftEntry> gifts_;
    std::uint32_t originalGiftPrice_ = 0;
    std::string originalGiftName_;  // not empty: every entry came out of this box
    std::string giftAction_;
};
