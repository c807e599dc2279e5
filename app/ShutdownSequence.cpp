#include "ShutdownSequence.h"

#include "AccountManager.h"
#include "BilibiliApi.h"
#include "Config.h"
#include "DataBase.h"
#include "Logger.h"

#include <QCoreApplication>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace {

std::mutex gOptionsMutex;
ShutdownSequence::Options gOptions;
std::atomic<int> gExitCode{0};
// Set by the first ForceExit: only one thread drains the logger and ends.
std::atomic<bool> gExiting{false};

std::vector<std::function<void()>> DefaultSteps()
{
    // The maker requests from here on are the shutdown's own.
    const std::uint64_t firstRequest = AccountManager::GetInstance().NextRequestNumber();
    return {
        // Its live session's close sends the offline report.
        [] { BilibiliApi::GetInstance()->StopRobot(); },
        // Writes the robot account's settings row and starts the upload.
        [] { Config::GetInstance().SaveToJson(); },
        // Commits the history rows still queued, also those that commands
        // finishing after the robot's stop handed over.
        [] { DataBase::FlushPending(); },
        // The two requests travel while the rows are committed; an
        // unreachable server costs the quit at most this wait.
        [firstRequest] {
            if (!AccountManager::GetInstance().WaitForRequestsFrom(firstRequest, ShutdownSequence::kMakerRequestLimit))
                LOG_WARNING("Maker requests of the shutdown still unanswered after {} ms",
                            ShutdownSequence::kMakerRequestLimit.count());
        },
    };
}

}  // namespace

void ShutdownSequence::Configure(Options options)
{
    std::lock_guard lock(gOptionsMutex);
    gOptions = std::move(options);
}

void ShutdownSequence::SetExitCode(int code) { gExitCode.store(code); }

void ShutdownSequence::RequestExit(int code)
{
    SetExitCode(code);
    QCoreApplication::exit(code);
}

void ShutdownSequence::OnAboutToQuit()
{
    Options options;
    {
        std::lock_guard lock(gOptionsMutex);
        options = gOptions;
    }
    if (options.steps.empty()) options.steps = DefaultSteps();

    std::thread(&ShutdownSequence::ShutdownWatchdog, options.watchdogDelay).detach();
    for (const auto& step : options.steps) {
        try {
            step();
        } catch (const std::exception& e) {
            LOG_ERROR("Shutdown step failed: {}", e.what());
        }
    }
    ForceExit(gExitCode.load());
}

void ShutdownSequence::ShutdownWatchdog(std::chrono::milliseconds delay)
{
    std::this_thread::sleep_for(delay);
    LOG_ERROR("Graceful shutdown timed out, forcing process termination.");
    ForceExit(kWatchdogExitCode);
}

void ShutdownSequence::ForceExit(int code)
{
    if (gExiting.exchange(true)) {
        // The other side is ending the process right now.
        for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
    }
    std::fflush(stdout);
    std::fflush(stderr);
    Logger::Drain(kLogDrainLimit);
    std::fflush(stderr);  // the console echo
#ifdef _WIN32
    TerminateProcess(GetCurrentProcess(), static_cast<UINT>(code));
#endif
    _exit(code);
}
