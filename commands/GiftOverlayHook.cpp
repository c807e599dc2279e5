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

void ShowGift(const ShownGift& gift) { ShowGiftHook().Call(gift); }

}  // namespace GiftOverlayHook
