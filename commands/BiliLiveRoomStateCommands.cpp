#include "BiliLiveRoomStateCommands.h"

#include "CommandOutput.h"
#include "Config.h"
#include "Logger.h"
#include "RobotHooks.h"
#include "RobotRun.h"

BiliLiveRoomStateCommand::BiliLiveRoomStateCommand(LiveCommand kind, std::string description, std::optional<bool> pause,
                                                   std::string announcement)
    : kind_(kind),
      description_(std::move(description)),
      pause_(pause),
      announcement_(std::move(announcement))
{
}

void BiliLiveRoomStateCommand::Execute()
{
    LOG_DEBUG("{}", ToString());
    // The pause comes first, so no welcome slips out after the announcement.
    // It belongs to the robot run the draw's message came in and ends with
    // it: the next run (in this room or another) welcomes again.
    if (pause_ && !Config::GetInstance().SetWelcomePaused(*pause_, RobotHooks::CurrentRun())) {
        LOG_INFO("A welcome pause of no robot run is not taken up: {}", description_);
    }
    if (!announcement_.empty()) CommandOutput::Say(announcement_, 0);
}
