#include "ShutdownSequence.h"

#include "AccountManager.h"
#include "BilibiliApi.h"
#include "Config.h"
#include "DataBase.h"
#include "Logger.h"

#include <QCoreApplication>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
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
// The running quit's steps' deadline on the steady clock (its ticks); 0
// before a quit.
std::atomic<std::chrono::steady_clock::rep> gStepsDeadline{0};

// Runs `work` on a thread of its own and waits at most `limit` for it;
// false when it had not ended by then. It then goes on until the process
// ends, which does not wait for it.
bool RunWithin(std::chrono::milliseconds limit, std::function<void()> work)
{
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> finished = done->get_future();
    std::thread([work = std::move(work), done] {
        try {
            work();
        } catch (const std::exception& e) {
            LOG_ERROR("Shutdown step failed: {}", e.what());
        }
        done->set_value();
    }).detach();
    return finished.wait_for(limit) == std::future_status::ready;
}

std::vector<std::function<void()>> DefaultSteps()
{
    // The maker requests from here on are the shutdown's own.
    const std::uint64_t firstRequest = AccountManager::GetInstance().NextRequestNumber();
    return {
        // Its live session's close sends the offline report.
        [] { BilibiliApi::GetInstance()->StopRobot(); },
        // Writes the robot account's settings row and starts the upload.
        // The disk steps run on a thread of their own: a disk that does not
        // take the writes costs the quit only their share of its time.
        [] {
            const auto limit = ShutdownSequence::WaitLimit(ShutdownSequence::kDiskStepLimit);
            if (!RunWithin(limit, [] { Config::GetInstance().SaveToJson(); }))
                LOG_ERROR("Settings not saved within the {} ms the quit gave them", limit.count());
        },
        // Commits the history rows still queued, also those that commands
        // finishing after the robot's stop handed over.
        [] {
            const auto limit = ShutdownSequence::WaitLimit(ShutdownSequence::kDiskStepLimit);
            if (!RunWithin(limit, [] { DataBase::FlushPending(); }))
                LOG_ERROR("History rows not committed within the {} ms the quit gave them", limit.count());
        },
        // The two requests travel while the rows are committed; an
        // unreachable server costs the quit at most this wait.
        [firstRequest] {
            const auto limit = ShutdownSequence::WaitLimit(ShutdownSequence::kMakerRequestLimit);
            if (!AccountManager::GetInstance().WaitForRequestsFrom(firstRequest, limit))
                LOG_WARNING("Maker requests of the shutdown still unanswered after {} ms", limit.count());
        },
    };
}

}  // namespace

void ShutdownSequence::Configure(Options options)
{
    std::lock_guard lock(gOptionsMutex);
    gOptions = std::move(options);
}

std::chrono::milliseconds ShutdownSequence::WaitLimit(std::chrono::milliseconds limit)
{
    const auto deadline = gStepsDeadline.load();
    if (deadline == 0) return limit;
    const auto left = std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(deadline)) -
                      std::chrono::steady_clock::now();
    return std::clamp(std::chrono::duration_cast<std::chrono::milliseconds>(left), std::chrono::milliseconds(0), limit);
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

    // The steps' waits end this long after the quit began, so that the log's
    // drain and a margin still fit before the watchdog.
    const auto stepsTime =
        std::max(options.watchdogDelay - kLogDrainLimit - kStepsMargin, std::chrono::milliseconds(0));
    gStepsDeadline.store((std::chrono::steady_clock::now() + stepsTime).time_since_epoch().count());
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
