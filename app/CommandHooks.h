#pragma once

// Connects the live-message commands to this layer at start-up: shown gifts
// go to the overlay server (GiftDisplayServer::Instance, whose first use must
// come from the GUI thread before this), and a fully fetched PK opponent to
// PkOppositeHomepage.

void InstallCommandHooks();
