#include "GiftOverlayHook.h"

#include "InstalledFunction.h"

namespace GiftOverlayHook {
namespace {

InstalledFunction<ShowGiftSignature>& Installed()
{
    static auto* const installed = new InstalledFunction<ShowGiftSignature>;
    return *installed;
}

}  // namespace

void SetShowGift(ShowGiftFunction showGift) { Installed().Install(std::move(showGift)); }

void ShowGift(std::uint64_t uid, std::uint32_t giftId, std::uint64_t count, std::uint32_t guardLevel)
{
    Installed().Call(uid, giftId, count, guardLevel);
}

}  // namespace GiftOverlayHook
