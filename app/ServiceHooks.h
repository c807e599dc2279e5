#pragma once

// Start-up wiring of the hooks through which the lower layers reach the
// upper ones (platform loaders, the maker's server, the live session, the
// outgoing queue, the live-message commands and the window's live list). Call once on the GUI thread,
// after the application object exists and before the QML engine loads the
// window: it also creates the QML-facing singletons there, so no robot or
// command can be the first to reach them.

void InstallServiceHooks();
