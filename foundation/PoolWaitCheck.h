#pragma once

// The threads of the shared worker pool parse the live messages: a task
// there never waits for the network or another thread. Every blocking entry
// point (send-and-wait requests, waits for a reply or a queue) calls
// PoolWaitCheck::Check before it waits. In the program the check is silent
// and the wait goes ahead; test mains switch it to abort the process with a
// line naming the waiting call and its caller, so that a suite run finds a
// wait that reached the pool.
//
// The background lane (GetBackgroundLane) and other threads of their own are
// not checked: work that waits belongs there.
//
// The GUI thread serves the window and the overlay: once the window is up, a
// wait there freezes both. A test main that runs the window or its pages
// names its GUI thread (WatchGuiThread) and switches the GUI check on
// (AbortOnGuiWait); the same Check then also aborts, naming the caller, when
// it is reached on that thread outside a GuiWaitAllowed scope (the start's
// documented wait, Init).

#include <source_location>
#include <string_view>
#include <thread>

namespace PoolWaitCheck {

// Off until a test main switches it on; any thread, before or after.
void AbortOnPoolWait(bool on);
bool AbortsOnPoolWait();

// True on a thread of the shared worker pool (a strand on it included).
bool OnSharedPool();

// Off until a test main switches it on; any thread.
void AbortOnGuiWait(bool on);
bool AbortsOnGuiWait();
// The calling thread is the GUI thread from now on.
void WatchGuiThread();
// True on the thread WatchGuiThread named.
bool OnGuiThread();

// While one lives on the GUI thread, waits there are the start's own and
// pass the check. Scopes nest.
class GuiWaitAllowed {
public:
    GuiWaitAllowed();
    ~GuiWaitAllowed();
    GuiWaitAllowed(const GuiWaitAllowed&) = delete;
    GuiWaitAllowed& operator=(const GuiWaitAllowed&) = delete;
};

// `what` names the waiting call, `caller` where it was called from.
void Check(std::string_view what, const std::source_location& caller = std::source_location::current());

// The other side of the GUI thread's rule: what the window reads there
// without waiting is changed only there. The settings store applies and
// saves its document only on its own thread (the window's in the program);
// with either check on (every test main), this aborts, naming the caller,
// when it is reached on a thread other than `owner`.
void CheckOnThread(std::string_view what, std::thread::id owner,
                   const std::source_location& caller = std::source_location::current());

// A database statement that asks to wait for another program's lock off
// its file's writer thread (DataBaseBusyWait): with either check on (every
// test main) it aborts, naming the statement's SQL text, on whichever thread
// it begins; the wait itself never happens (the statement fails busy). Only
// a file's writer waits behind another program's lock.
void CheckDatabaseStatement(std::string_view sql);

}  // namespace PoolWaitCheck
