#pragma once

// What the live layer asks of the application shell, which owns the robot.
// The shell fills both providers at start-up; until then the robot counts as
// not running and the room as not live (each ask logs a WARNING).
//
// - the robot-running provider is asked by the outgoing queue's send thread
//   before every post;
// - the room-living provider is asked by the welcome thread and, for timed
//   danmaku, on a worker-pool thread. It may wait for a status refresh: it is
//   never asked on the shared I/O thread.

#include <functional>

class RobotHooks {
public:
    using Provider = std::function<bool()>;

    static void SetRobotRunningProvider(Provider provider);
    static void SetRoomLivingProvider(Provider provider);

    static bool RobotIsRunning();
    static bool IsRoomLiving();
};
