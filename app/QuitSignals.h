#pragma once

// SIGTERM and SIGINT ask the application to quit, as closing its window
// would, so that the normal shutdown runs. The handler only writes one byte
// into a pipe; a socket notifier on the GUI thread reads it and calls
// QCoreApplication::quit(). Does nothing on platforms without these signals.

class QuitSignals {
public:
    // Call on the GUI thread once the application object exists.
    static void Install();
};
