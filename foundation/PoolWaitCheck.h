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

#include <source_location>
#include <string_view>

namespace PoolWaitCheck {

// Off until a test main switches it on; any thread, before or after.
void AbortOnPoolWait(bool on);
bool AbortsOnPoolWait();

// True on a thread of the shared worker pool (a strand on it included).
bool OnSharedPool();

// `what` names the waiting call, `caller` where it was called from.
void Check(std::string_view what, const std::source_location& caller = std::source_location::current());

}  // namespace PoolWaitCheck
