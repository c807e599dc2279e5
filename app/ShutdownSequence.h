#pragma once

// The main window's shutdown: every quit of the application runs
// OnAboutToQuit on the GUI thread, which starts a detached watchdog, runs the
// steps (stop the robot, save the settings, commit the history rows, wait at
// most kMakerRequestLimit for the maker requests the steps started: the
// offline report and the settings upload) and ends the process with the
// exit code asked for. The watchdog ends it after `watchdogDelay` with
// kWatchdogExitCode when a step hangs. Either way the process ends through
// ForceExit: no destructor and no exit handler runs.

#include <chrono>
#include <functional>
#include <vector>

class ShutdownSequence {
public:
    static constexpr int kWatchdogExitCode = 3;
    // How long the logger may take to write what is queued before the end.
    static constexpr std::chrono::milliseconds kLogDrainLimit{1000};
    // How long the shutdown waits, in all, for the maker requests it started.
    static constexpr std::chrono::milliseconds kMakerRequestLimit{2000};

    struct Options {
        // Run in order on the GUI thread; empty: the program's own steps.
        std::vector<std::function<void()>> steps;
        std::chrono::milliseconds watchdogDelay{std::chrono::seconds(8)};
    };

    // Replaces the steps and the delay (before the quit).
    static void Configure(Options options);

    // The exit code the coming quit ends with (0 unless asked otherwise);
    // callers that quit with a code set it here first.
    static void SetExitCode(int code);
    // Sets the code and asks the application to quit with it.
    static void RequestExit(int code);

    // Handler of the application's about-to-quit signal; never returns.
    [[noreturn]] static void OnAboutToQuit();
    // Body of the watchdog thread; never returns.
    [[noreturn]] static void ShutdownWatchdog(std::chrono::milliseconds delay);
    // Flushes stdout and stderr, lets the logger write what it holds (at
    // most kLogDrainLimit) and ends the process at once with `code`. The
    // first caller ends the process; a second one (the GUI thread and the
    // watchdog meeting) waits for that.
    [[noreturn]] static void ForceExit(int code);
};
