#include "CommandHooks.h"

#include "GiftDisplayServer.h"
#include "GiftOverlayHook.h"
#include "GiftValues.h"
#include "PkOpponentHook.h"
#include "PkOppositeHomepage.h"

void InstallCommandHooks()
{
    GiftOverlayHook::SetShowGiftHook([](std::uint64_t uid, std::uint32_t giftId, std::uint64_t count,
                                        std::uint32_t guardLevel) {
        GiftDisplayServer::Instance().BroadcastUserGift(uid, giftId, GiftValues::ToInt32(count),
                                                        GiftValues::ToInt32(guardLevel));
    });
    PkOpponentHook::SetShowOpponentHook([](const User& opponent, const std::vector<User>& audiences) {
        auto* page = PkOppositeHomepage::GetInstance();
        page->SetOppositeUser(opponent);
        page->SetOppositeAnchorAudiences(audiences);
        page->Update();
    });
}
