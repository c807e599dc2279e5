#include "BiliLiveCommandPKEnd.h"

#include "Config.h"
#include "Logger.h"

void BiliLiveCommandPKEnd::Execute()
{
    LOG_DEBUG("{}", ToString());
    Config::GetInstance().EndPK();
}
