#include "BiliLiveRoomStateCommands.h"

#include "CommandOutput.h"
#include "Config.h"
#include "Logger.h"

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
    if (pause_) Config::GetInstance().SetWelcomePaused(*pause_);
    if (!announcement_.empty()) CommandOutput::Say(announcement_, 0);
}
