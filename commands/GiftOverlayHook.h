#pragma once

// How the gift commands reach the gift overlay, which lives in the
// application layer above this one: the application sets the hook at
// start-up (GiftDisplayServer::BroadcastUserGift, narrowing the count to its
// 32 bits with saturation). Until then, and after it is set to an empty
// function, shown gifts go nowhere. Called on worker threads.

#include <cstdint>
#include <functional>
#include <string>

namespace GiftOverlayHook {

// One gift to show. The overlay takes the sender's name and avatar and the
// gift's name, price and picture from its caches; a caller that knows one of
// these better sets it here. The gift commands name the sender from the
// message (a first-time sender has no cache row yet); a guard purchase also
// names its level and price, since its stand-in gift id has no picture row.
struct ShownGift {
    std::uint64_t uid = 0;         // the sender
    std::uint32_t giftId = 0;      // 9997 to 9999 stand for the guard levels
    std::uint64_t count = 0;       // pieces
    std::uint32_t guardLevel = 0;  // of the sender, 0 to 3; a guard purchase passes the level bought as sent
    std::string senderName;        // empty: the cached one
    std::string giftName;          // empty: the cached gift's, with its price
    std::uint32_t price = 0;       // with giftName: one piece, thousandths of a yuan
};

using ShowGiftSignature = void(const ShownGift& gift);
using ShowGiftFunction = std::function<ShowGiftSignature>;

void SetShowGiftHook(ShowGiftFunction showGift);
// Calls the hook, if set.
void ShowGift(const ShownGift& gift);

}  // namespace GiftOverlayHook
