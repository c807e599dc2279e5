#include "GiftOverlayHook.h"

#include "Hook.h"

namespace GiftOverlayHook {
namespace {

Hook<ShowGiftSignature>& ShowGiftHook()
{
    static auto* const hook = new Hook<ShowGiftSignature>;
    return *hook;
}

}  // namespace

void SetShowGiftHook(ShowGiftFunction showGift) { ShowGiftHook().Set(std::move(showGift)); }

void ShowGift(std::uint64_t uid, std::uint32_t giftId, std::uint64_t count, std::uint32_t guardLevel)
{
    ShowGiftHook().Call(uid, giftId, count, guardLevel);
}

}  // namespace GiftOverlayHook
