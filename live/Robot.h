#pragma once

// One run of the live robot: the robot thread and, while it runs, the one
// BiliLiveSession whose I/O loop that thread runs. The shell owns at most one
// Robot and makes a new one for every start. Each Run() begins a RobotRun in
// the chosen room, which the work queued during the run holds: the outgoing
// danmaku go out only while it goes on. Stop() (any time after Run, also
// while the session is being created) ends the run and the session, joins
// the thread, runs the stop hooks (RobotHooks; the outgoing danmaku queue
// clears itself there) and invalidates the live-message tasks still queued
// on the parsing pool.
//
// A run may also end by itself: the session spent its budget of tries, or its
// loop ended otherwise. The robot thread then ends the RobotRun and calls
// `onEndedByItself` once, after IsRunning() has turned false and EndReason()
// says why; a Stop() never calls it.
//
// IsLinked() answers whether the session's connection stands (its auth
// accepted); the robot thread calls `onLinkChanged` after each change of the
// answer, also the last one when the run ends.

#include "BiliLiveSession.h"
#include "RobotRun.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

class Robot {
public:
    using EndedHook = std::function<void()>;
    using LinkHook = std::function<void()>;

    explicit Robot(BiliLiveSession::Options sessionOptions = {}, EndedHook onEndedByItself = {},
                   LinkHook onLinkChanged = {});
    ~Robot();
    Robot(const Robot&) = delete;
    Robot& operator=(const Robot&) = delete;

    // Starts the robot thread; once per Robot.
    void Run();
    // Stops the session, waits for the robot thread and clears the queues.
    // The run's history rows are committed in the background: Stop never
    // waits for the database.
    void Stop();
    bool IsRunning() const;
    // The run going on now; none before Run() and once it ended. Any thread; never waits.
    std::shared_ptr<RobotRun> CurrentRun() const;
    // The session's connection stands: its auth was accepted. Any thread.
    bool IsLinked() const { return linked_.load(); }
    // Why the run ended by itself; Stopped while it runs and when a Stop() ended it. Any thread.
    LiveSessionEnd EndReason() const;

private:
    void RobotThread();
    void SetLinked(bool linked);

    const BiliLiveSession::Options sessionOptions_;
    const EndedHook onEndedByItself_;  // called on the robot thread
    const LinkHook onLinkChanged_;     // called on the robot thread
    std::atomic<bool> linked_{false};  // what the session last announced
    std::thread robotThread_;
    // Guards liveSessionPtr_, endReason_ and the robot thread's decision to create the session.
    mutable std::mutex sessionMutex_;
    // Guards run_ alone, held only to copy or replace it: asking whether the
    // robot runs never waits for a start or a stop.
    mutable std::mutex runMutex_;
    std::shared_ptr<RobotRun> run_;  // the latest run; none before Run()
    std::shared_ptr<BiliLiveSession> liveSessionPtr_;
    LiveSessionEnd endReason_;
};
