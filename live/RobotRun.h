#pragma once

// One run of the robot as the work it made knows it: the room it joined, when
// it began, and whether it still goes on. Robot::Run() makes one and the
// run ends at Robot::Stop() or when it ends by itself; it never starts
// again. Whatever is queued during a run (a danmaku, a thanks, an answer)
// holds the run and goes out only while it goes on, and only into its room:
// a post that waited past 停止 is dropped, never sent into the room of the
// next run. State kept for the run below the live layer (the PK battle and
// the welcome pause in the settings store) holds it as a RunScope and ends
// with it. Any thread.

#include "Clock.h"
#include "RunScope.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <shared_mutex>

class RobotRun : public RunScope {
public:
    // Begins now (Clock::Get()'s steady time) in `roomId`.
    explicit RobotRun(std::uint64_t roomId);
    RobotRun(const RobotRun&) = delete;
    RobotRun& operator=(const RobotRun&) = delete;

    std::uint64_t RoomId() const { return roomId_; }
    // Work that waits since earlier belongs to an earlier run.
    Clock::SteadyTime Began() const { return began_; }
    // Never waits.
    bool GoesOn() const override { return goesOn_.load(); }

    // Runs `step` while the run goes on, End() waiting until it returns:
    // true, or false without running it once the run has ended. `step`
    // starts work and returns (a post handed to its session); it must not
    // wait, nor call into the Robot. An exception from `step` passes through.
    bool WhileGoingOn(const std::function<void()>& step) const;
    // Ends the run once no step runs; true for the call that ended it.
    bool End();

private:
    const std::uint64_t roomId_;
    const Clock::SteadyTime began_;
    mutable std::shared_mutex mutex_;  // shared by the steps, exclusive to end the run
    std::atomic<bool> goesOn_{true};   // cleared under mutex_ held exclusively
};
