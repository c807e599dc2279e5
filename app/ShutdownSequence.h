#pragma once

// The main window's shutdown: every quit of the application runs
// OnAboutToQuit on the GUI thread, which starts a detached watchdog, runs the
// steps and ends the process with the exit code asked for. The program's own
// steps start the robot's stop (the WebSocket close, the offline report, the
// commit of its history rows) on a thread of its own, make the settings'
// save on the GUI thread (their own, after the steps posted to it, which
// each wait before the last commit runs as they come), wait for the stop, for the
// uploads, code registrations and maker requests out, and last commit the
// rows still queued, the settings' included. The watchdog ends the process
// after `watchdogDelay` with kWatchdogExitCode when a step hangs. Either way
// the process ends through ForceExit: no destructor and no exit handler runs.
//
// The steps fit inside the watchdog's delay: the history rows' commit waits
// at most kDiskStepLimit, the maker requests
// at most kMakerRequestLimit, the robot's stop until the deadline, and none
// past the steps' deadline, kStepsMargin + kLogDrainLimit before the
// watchdog's, but for the history commit's count of the rows it leaves,
// waited for up to kCommitReportLimit more. A peer that does not answer the close, a slow disk and a
// silent maker thus end the quit with its own code, the watchdog only a step
// that hangs outside those waits; what was cut goes on until the process
// ends.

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
    // How long it waits for the history rows' commit.
    static constexpr std::chrono::milliseconds kDiskStepLimit{4000};
    // Kept free before the watchdog's delay beside the log's drain: the
    // steps' deadline is this and kLogDrainLimit before it.
    static constexpr std::chrono::milliseconds kStepsMargin{1500};
    // How long past its limit the quit waits for the history rows' commit to
    // end and log how many rows it leaves; taken out of kStepsMargin.
    static constexpr std::chrono::milliseconds kCommitReportLimit{500};

    struct Options {
        // Run in order on the GUI thread; empty: the program's own steps.
        std::vector<std::function<void()>> steps;
        std::chrono::milliseconds watchdogDelay{std::chrono::seconds(8)};
    };

    // Replaces the steps and the delay (before the quit).
    static void Configure(Options options);

    // Time left, at most `limit`, before the running quit's steps' deadline
    // (the whole `limit` outside a quit); zero once it has passed.
    static std::chrono::milliseconds WaitLimit(std::chrono::milliseconds limit);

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
