#pragma once

// How the gift commands reach the gift overlay, which lives in the
// application layer above this one: the application sets the hook at
// start-up (GiftDisplayServer::BroadcastUserGift, narrowing the count to its
// 32 bits with saturation). Until then, and after it is set to an empty
// function, shown gifts go nowhere. Called on worker threads.

#include <cstdint>
#include <functional>

namespace GiftOverlayHook {

// uid of the sender, gift id (9997 to 9999 stand for the guard levels),
// pieces, guard level of the sender (0 to 3; a guard purchase passes the
// level bought as the message gave it).
using ShowGiftSignature = void(std::uint64_t uid, std::uint32_t giftId, std::uint64_t count, std::uint32_t guardLevel);
using ShowGiftFunction = std::function<ShowGiftSignature>;

void SetShowGiftHook(ShowGiftFunction showGift);
// Calls the hook, if set.
void ShowGift(std::uint64_t uid, std::uint32_t giftId, std::uint64_t count, std::uint32_t guardLevel);

}  // namespace GiftOverlayHook
