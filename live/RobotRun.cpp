#include "RobotRun.h"

#include <mutex>

RobotRun::RobotRun(std::uint64_t roomId) : roomId_(roomId), began_(Clock::Get().SteadyNow()) {}

bool RobotRun::WhileGoingOn(const std::function<void()>& step) const
{
    std::shared_lock lock(mutex_);
    if (!goesOn_) return false;
    step();
    return true;
}

bool RobotRun::End()
{
    std::unique_lock lock(mutex_);
    return goesOn_.exchange(false);
}
