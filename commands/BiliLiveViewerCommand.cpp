#include "BiliLiveViewerCommand.h"

#include "Config.h"
#include "Logger.h"

void BiliLiveViewerCommand::Execute()
{
    if (IgnoresViewer()) return;
    LOG_DEBUG("{}", ToString());
    ExecuteForViewer();
}

bool BiliLiveViewerCommand::IgnoresViewer() const { return Config::GetInstance().IsUidInBlacklist(Viewer().GetUid()); }
