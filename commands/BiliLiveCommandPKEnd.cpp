#include "BiliLiveCommandPKEnd.h"

#include "Config.h"
#include "Logger.h"

void BiliLiveCommandPKEnd::Execute()
{
    LOG_DEBUG("{}", ToString());
    auto& config = Config::GetInstance();
    config.SetIsPKing(false);
    config.ClearPKOpponentAudienceUids();
}
