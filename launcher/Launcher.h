#pragma once

// One run of the launcher: starts the main program when it is the latest
// release, else refreshes the updater when needed and starts that. Needs a
// core application object. Returns the exit code: 0 after a launch attempt,
// 1 when nothing was launched.
int RunLauncher();
