#include "ShutdownSequence.h"

#include "AccountManager.h"
#include "BilibiliApi.h"
#include "BilibiliConfigLoader.h"
#include "Config.h"
#include "DataBase.h"
#include "Logger.h"
#include "ResourceDatabase.h"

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

// Starts `work` on a thread of its own; the future ends with it, and the
// settings' thread, which waits for it, is woken. The process's end does
// not wait for that thread.
std::shared_future<void> Start(std::function<void()> work)
{
    auto done = std::make_shared<std::promise<void>>();
    std::shared_future<void> finished = done->get_future().share();
    std::thread([work = std::move(work), done] {
        try {
            work();
        } catch (const std::exception& e) {
            LOG_ERROR("Shutdown step failed: {}", e.what());
        }
        done->set_value();
        Config::GetInstance().Post([] {});
    }).detach();
    return finished;
}

bool Ended(const std::shared_future<void>& started)
{
    return started.valid() && started.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
}

// Waits on the settings' thread (the quit's) until `ended` holds or `until`
// has passed, running meanwhile the steps other threads post to the
// settings: an upload's answer sends the upload waiting behind it at once,
// not only once the quit is nearly over.
bool WaitUntil(const std::function<bool()>& ended, std::chrono::steady_clock::time_point until)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    return Config::GetInstance().RunPostedUntil(ended, std::max(left, std::chrono::milliseconds(0)));
}

// Waits at most `limit` (and never past the steps' deadline) for `started`
// to end; false, with `what` logged, when it had not by then.
bool WaitFor(const std::shared_future<void>& started, std::chrono::milliseconds limit, const char* what)
{
    limit = ShutdownSequence::WaitLimit(limit);
    if (WaitUntil([&started] { return Ended(started); }, std::chrono::steady_clock::now() + limit)) return true;
    LOG_ERROR("{} within the {} ms the quit allowed", what, limit.count());
    return false;
}

std::vector<std::function<void()>> DefaultSteps()
{
    // The maker requests from here on are the shutdown's own.
    const std::uint64_t firstRequest = AccountManager::GetInstance().NextRequestNumber();
    // The robot's stop (the WebSocket close, the offline report; its history
    // rows stay queued for the commit step below) starts first, on a thread
    // of its own. Meanwhile the settings' save runs here, on their own
    // thread, which the quit blocks: it first runs the steps other threads
    // posted to it (an upload's answer, a code the maker took, the maker's
    // late copy), and every wait below but the last commit's runs what is
    // posted meanwhile, so that what such a step saves is in the rows that
    // commit takes. It
    // never waits for the disk: a held row is written by that commit.
    auto stop = std::make_shared<std::shared_future<void>>();
    return {
        [stop] {
            Config& settings = Config::GetInstance();  // made here, on its thread, if not before
            *stop = Start([] { BilibiliApi::GetInstance()->StopRobot(); });
            settings.RunPostedSteps();
            // A text the file refused is tried once more: the last commit
            // takes it if the file takes writes again.
            settings.SaveAtTheQuit();
            // Said here, once: each refused save said only that it was not
            // stored. Edits that wait for the file's writer (a refused text
            // tried again among them) are counted by the last commit if they
            // are lost.
            if (settings.GetEditsState() == Config::EditsState::NotStored)
                LOG_ERROR("Settings changes of this run are lost at the quit: they could not be stored ({})",
                          settings.IsEditsRefused() ? "the history file refused the settings row"
                          : settings.GetSettingsState() == Config::SettingsState::Read
                              ? "the settings row is left alone for this run"
                              : "the account's settings were never read");
        },
        // Until the steps' deadline: its close has a bound of its own, which
        // the quit may not have left.
        [stop] { WaitFor(*stop, std::chrono::hours(1), "Robot not stopped"); },
        // The offline report, the uploads and the code registrations travel
        // meanwhile: the settings leave one upload at a time (the last one
        // may still wait behind an upload from before the quit), and a code
        // the maker took is kept and saved, its upload sent in turn. An
        // unreachable server costs the quit at most this wait.
        [firstRequest] {
            const auto limit = ShutdownSequence::WaitLimit(ShutdownSequence::kMakerRequestLimit);
            const auto until = std::chrono::steady_clock::now() + limit;
            if (!Config::GetInstance().WaitForUploads(limit))
                LOG_WARNING("Settings upload or code registration still out at the quit");
            auto answered = std::make_shared<std::atomic<bool>>(false);
            const auto requests = Start([firstRequest, limit, answered] {
                *answered = AccountManager::GetInstance().WaitForRequestsFrom(firstRequest, limit);
            });
            WaitUntil([&requests] { return Ended(requests); }, until);
            if (!*answered) LOG_WARNING("Maker requests of the shutdown still unanswered after {} ms", limit.count());
        },
        // Commits the history rows still queued, also those that commands
        // finishing after the robot's stop handed over and the settings rows
        // saved above, and side by side the gift pictures waiting behind a
        // lock on their own file. A disk still locked at the deadline has
        // each give up at its limit and log how many rows or pictures the
        // forced end loses; the step waits for those lines (kCommitReportLimit
        // past the limit at most), so that they are queued before the log's
        // drain and not cut by the end.
        [] {
            const auto limit = ShutdownSequence::WaitLimit(ShutdownSequence::kDiskStepLimit);
            const auto commit = Start([limit] { DataBase::FlushPending(limit); });
            const auto pictures = Start([limit] { ResourceDatabase::FlushPending(limit); });
            const auto until = std::chrono::steady_clock::now() + limit + ShutdownSequence::kCommitReportLimit;
            // No posted step runs any more: a row it saved now would come
            // after the rows this commit waits for.
            commit.wait_until(until);
            pictures.wait_until(until);
            if (!Ended(commit))
                LOG_ERROR("History rows not committed within the {} ms the quit allowed", limit.count());
            if (!Ended(pictures))
                LOG_ERROR("Gift pictures not stored within the {} ms the quit allowed", limit.count());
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
    // Work of the run ends with it: a code registration still waiting for
    // the robot's live room registers nothing with the maker now, where no
    // settings row would get its code.
    BilibiliConfigLoader::EndRobotRoomWaitsAtTheQuit();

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
