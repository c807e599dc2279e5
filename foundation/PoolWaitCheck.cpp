#include "PoolWaitCheck.h"

#include "SharedThreadPool.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

namespace PoolWaitCheck {
namespace {

std::atomic<bool> gAbort{false};

// The GUI thread's check.
std::atomic<bool> gAbortOnGui{false};
std::atomic<std::thread::id> gGuiThread{};
thread_local int tGuiWaitsAllowed = 0;

// Straight to stderr: the logger may be what the thread waits behind.
[[noreturn]] void Abort(std::string_view what, const char* broken, const std::source_location& caller)
{
    const std::string name(what);
    std::fprintf(stderr, "%s %s, called from %s:%u (%s)\n", name.c_str(), broken, caller.file_name(),
                 static_cast<unsigned>(caller.line()), caller.function_name());
    std::fflush(stderr);
    std::abort();
}

void CheckGuiThread(std::string_view what, const std::source_location& caller)
{
    if (!gAbortOnGui.load() || tGuiWaitsAllowed > 0 || !OnGuiThread()) return;
    Abort(what, "waits on the GUI thread, which serves the window and the overlay", caller);
}

}  // namespace

void AbortOnPoolWait(bool on) { gAbort = on; }

bool AbortsOnPoolWait() { return gAbort.load(); }

bool OnSharedPool() { return GetSharedThreadPool().get_executor().running_in_this_thread(); }

void AbortOnGuiWait(bool on) { gAbortOnGui = on; }

bool AbortsOnGuiWait() { return gAbortOnGui.load(); }

void WatchGuiThread() { gGuiThread = std::this_thread::get_id(); }

bool OnGuiThread() { return gGuiThread.load() == std::this_thread::get_id(); }

GuiWaitAllowed::GuiWaitAllowed() { ++tGuiWaitsAllowed; }

GuiWaitAllowed::~GuiWaitAllowed() { --tGuiWaitsAllowed; }

void Check(std::string_view what, const std::source_location& caller)
{
    CheckGuiThread(what, caller);
    if (gAbort.load() && OnSharedPool()) Abort(what, "waits on a thread of the shared worker pool", caller);
}

void CheckOnThread(std::string_view what, std::thread::id owner, const std::source_location& caller)
{
    if ((!gAbort.load() && !gAbortOnGui.load()) || std::this_thread::get_id() == owner) return;
    Abort(what, "runs off the settings thread, which alone applies and saves the settings", caller);
}

void CheckDatabaseStatement(std::string_view sql)
{
    if (!gAbort.load() && !gAbortOnGui.load()) return;
    const std::string text(sql);
    std::fprintf(stderr,
                 "The statement \"%s\" asks to wait for another program's lock off its database's writer thread\n",
                 text.c_str());
    std::fflush(stderr);
    std::abort();
}

}  // namespace PoolWaitCheck
