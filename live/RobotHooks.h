#pragma once

// What the live layer asks of the application shell, which owns the robot.
// The shell fills these hooks at start-up.
//
// - the robot-running hook is asked by the commands (whether to show a
//   danmaku in the window);
// - the current-run hook names the robot run going on now: the outgoing
//   queue ties every danmaku to the run it was queued in, and sends it only
//   while that run goes on, into its room. It never waits;
// - the room-living hook is asked by the welcome thread and, for timed
//   danmaku, on a worker-pool thread. It never waits: it answers a cached
//   state and leaves any refresh to the asynchronous client.
// Until they are set the robot counts as not running, no run goes on and the
// room counts as not live (each ask logs a WARNING at most once a second).
//
// - the stop hooks run on the stopping thread at every Robot::Stop(), before
//   the parsing pool is cleared, in the order added (the outgoing danmaku
//   queue clears itself there).

#include <functional>
#include <memory>

class RobotRun;

class RobotHooks {
public:
    using StateHook = std::function<bool()>;
    using RunHook = std::function<std::shared_ptr<RobotRun>()>;
    using StopHook = std::function<void()>;

    static void SetRobotRunningHook(StateHook hook);
    static void SetCurrentRunHook(RunHook hook);
    static void SetRoomLivingHook(StateHook hook);
    // An empty function is not added. A hook that throws is logged; the
    // others still run.
    static void AddStopHook(StopHook hook);

    static bool RobotIsRunning();
    // The robot run going on now; none while no robot runs.
    static std::shared_ptr<RobotRun> CurrentRun();
    static bool IsRoomLiving();
    static void RunStopHooks();
};
