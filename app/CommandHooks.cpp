#include "CommandHooks.h"

#include "GiftDisplayServer.h"
#include "GiftOverlayHook.h"
#include "GiftValues.h"
#include "PkOpponentHook.h"
#include "PkOppositeHomepage.h"

void ShowOnOverlay(GiftDisplayServer& server, const GiftOverlayHook::ShownGift& gift)
{
    server.BroadcastUserGift(gift.uid, gift.giftId, GiftValues::ToInt32(gift.count),
                             GiftValues::ToInt32(gift.guardLevel), {gift.senderName, gift.giftName, gift.price});
}

void InstallCommandHooks()
{
    GiftOverlayHook::SetShowGiftHook(
        [](const GiftOverlayHook::ShownGift& gift) { ShowOnOverlay(GiftDisplayServer::Instance(), gift); });
    PkOpponentHook::SetShowOpponentHook([](const User& opponent, const std::vector<User>& audiences) {
        auto* page = PkOppositeHomepage::GetInstance();
        page->SetOppositeUser(opponent);
        page->SetOppositeAnchorAudiences(audiences);
        page->Update();
    });
}
