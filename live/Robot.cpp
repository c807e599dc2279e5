#include "Robot.h"

#include "BilibiliConfig.h"
#include "DataBase.h"

#include "Logger.h"
#include "ProcessingMessageThreadPool.h"
#include "RobotHooks.h"
#include "SharedThreadPool.h"

#include <boost/asio/post.hpp>

Robot::Robot(BiliLiveSession::Options sessionOptions, EndedHook onEndedByItself, LinkHook onLinkChanged)
    : sessionOptions_(std::move(sessionOptions)),
      onEndedByItself_(std::move(onEndedByItself)),
      onLinkChanged_(std::move(onLinkChanged))
{
}

void Robot::SetLinked(bool linked)
{
    if (linked_.exchange(linked) == linked || !onLinkChanged_) return;
    try {
        onLinkChanged_();
    } catch (const std::exception& e) {
        LOG_ERROR("Robot link hook failed: {}", e.what());
    }
}

Robot::~Robot()
{
    LOG_DEBUG("Robot::~Robot");
    if (IsRunning()) {
        LOG_ERROR("Robot is still running, stopping it now.");
        Stop();
    } else if (robotThread_.joinable()) {
        robotThread_.join();  // ended by itself and never joined
    }
    LOG_DEBUG("Robot destroyed successfully");
}

void Robot::Run()
{
    LOG_DEBUG("Robot::Run");
    if (IsRunning()) {
        LOG_ERROR("Robot is already running");
        return;
    }
    if (robotThread_.joinable()) robotThread_.join();  // a finished earlier run
    {
        std::lock_guard lock(sessionMutex_);
        endReason_ = {};
    }
    {
        // The room the session joins (a room chosen later makes the shell start anew).
        auto run = std::make_shared<RobotRun>(BilibiliConfig::GetInstance().GetRoomId());
        std::lock_guard lock(runMutex_);
        run_ = std::move(run);
    }
    robotThread_ = std::thread(&Robot::RobotThread, this);
}

bool Robot::IsRunning() const
{
    std::lock_guard lock(runMutex_);
    return run_ && run_->GoesOn();
}

std::shared_ptr<RobotRun> Robot::CurrentRun() const
{
    std::lock_guard lock(runMutex_);
    return run_ && run_->GoesOn() ? run_ : nullptr;
}

void Robot::RobotThread()
{
    LOG_DEBUG("Robot::RobotThread");
    std::shared_ptr<BiliLiveSession> session;
    std::shared_ptr<RobotRun> run;
    {
        std::lock_guard lock(runMutex_);
        run = run_;
    }
    {
        // Stop() ends the run before it takes this lock: either it finds
        // the session here, or the session is never made.
        std::lock_guard lock(sessionMutex_);
        if (!run->GoesOn()) {
            LOG_ERROR("Robot is stopped");
            return;
        }
        if (liveSessionPtr_) {
            LOG_ERROR("liveSessionPtr is not nullptr");
            return;
        }
        auto options = sessionOptions_;
        options.onLinked = [this, also = std::move(options.onLinked)](bool linked) {
            SetLinked(linked);
            if (also) also(linked);
        };
        session = std::make_shared<BiliLiveSession>(std::move(options));
        liveSessionPtr_ = session;
    }
    try {
        session->start();
    } catch (const std::exception& e) {
        LOG_ERROR("Live session ended with an exception: {}", e.what());
    }
    SetLinked(false);  // whatever way the run ended
    bool endedByItself = false;
    {
        std::lock_guard lock(sessionMutex_);
        // Still going on: no Stop() asked for this end.
        endedByItself = run->End();
        if (endedByItself) endReason_ = session->EndReason();
        liveSessionPtr_.reset();
    }
    session.reset();
    LOG_DEBUG("Robot::RobotThread io_context::run() returned successfully");
    if (endedByItself && onEndedByItself_) {
        try {
            onEndedByItself_();
        } catch (const std::exception& e) {
            LOG_ERROR("Robot end hook failed: {}", e.what());
        }
    }
}

LiveSessionEnd Robot::EndReason() const
{
    std::lock_guard lock(sessionMutex_);
    return endReason_;
}

void Robot::Stop()
{
    LOG_DEBUG("Robot::Stop");
    std::shared_ptr<RobotRun> run;
    {
        std::lock_guard lock(runMutex_);
        run = run_;
    }
    // From here no post of this run starts; one being started is waited for.
    if (run) run->End();
    std::shared_ptr<BiliLiveSession> session;
    {
        std::lock_guard lock(sessionMutex_);
        session = liveSessionPtr_;
    }
    if (session) {
        LOG_INFO("Stopping live session");
        session->stop();
    } else {
        LOG_ERROR("liveSessionPtr is nullptr");
    }
    session.reset();
    if (robotThread_.joinable()) {
        LOG_INFO("Waiting for robot thread to finish");
        robotThread_.join();
        LOG_INFO("Robot thread finished");
    }
    {
        std::lock_guard lock(sessionMutex_);
        if (liveSessionPtr_) {
            liveSessionPtr_.reset();
            LOG_INFO("liveSessionPtr reset.");
        }
    }
    RobotHooks::RunStopHooks();
    ProcessingMessageThreadPool::GetInstance().ClearTasks();
    // The history rows of this run stay queued in the history writer, which
    // commits them in order, also once another program's write lock goes.
    // Their commit starts now, off the calling thread (the window's, which
    // also serves the overlay): a locked file would hold it for seconds. The
    // flush logs how many rows still wait when the lock outlasts its limit;
    // the writer keeps them.
    boost::asio::post(GetBackgroundLane(),
                      [] { DataBase::FlushPending(DataBase::kFlushLimit, DataBase::Then::WriterGoesOn); });
    LOG_DEBUG("Robot stopped successfully");
}
