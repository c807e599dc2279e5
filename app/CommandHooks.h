#pragma once

// Connects the live-message commands to this layer at start-up: shown gifts
// go to the overlay server (GiftDisplayServer::Instance, whose first use must
// come from the GUI thread before this), and a fully fetched PK opponent to
// PkOppositeHomepage.

#include "GiftOverlayHook.h"

class GiftDisplayServer;

void InstallCommandHooks();

// What the overlay hook does with one gift, on `server`: the count and the
// level narrowed to 32 bits with saturation.
void ShowOnOverlay(GiftDisplayServer& server, const GiftOverlayHook::ShownGift& gift);
