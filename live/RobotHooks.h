#pragma once

// What the live layer asks of the application shell, which owns the robot.
// The shell fills these hooks at start-up.
//
// - the robot-running hook is asked by the outgoing queue's send thread
//   before every post;
// - the room-living hook is asked by the welcome thread and, for timed
//   danmaku, on a worker-pool thread. It never waits: it answers a cached
//   state and leaves any refresh to the asynchronous client.
// Until they are set the robot counts as not running and the room as not
// live (each ask logs a WARNING).
//
// - the stop hooks run on the stopping thread at every Robot::Stop(), before
//   the parsing pool is cleared, in the order added (the outgoing danmaku
//   queue clears itself there).

#include <functional>

class RobotHooks {
public:
    using StateHook = std::function<bool()>;
    using StopHook = std::function<void()>;

    static void SetRobotRunningHook(StateHook hook);
    static void SetRoomLivingHook(StateHook hook);
    // An empty function is not added. A hook that throws is logged; the
    // others still run.
    static void AddStopHook(StopHook hook);

    static bool RobotIsRunning();
    static bool IsRoomLiving();
    static void RunStopHooks();
};
