#include "RobotHooks.h"

#include "Logger.h"

#include <mutex>

namespace {

struct Providers {
    std::mutex mutex;
    RobotHooks::Provider running;
    RobotHooks::Provider living;
};

Providers& TheProviders()
{
    static Providers providers;
    return providers;
}

RobotHooks::Provider Take(RobotHooks::Provider Providers::*which)
{
    auto& providers = TheProviders();
    std::lock_guard lock(providers.mutex);
    return providers.*which;
}

void Put(RobotHooks::Provider Providers::*which, RobotHooks::Provider provider)
{
    auto& providers = TheProviders();
    std::lock_guard lock(providers.mutex);
    providers.*which = std::move(provider);
}

}  // namespace

void RobotHooks::SetRobotRunningProvider(Provider provider) { Put(&Providers::running, std::move(provider)); }
void RobotHooks::SetRoomLivingProvider(Provider provider) { Put(&Providers::living, std::move(provider)); }

bool RobotHooks::RobotIsRunning()
{
    const auto provider = Take(&Providers::running);
    if (!provider) {
        LOG_WARNING("No robot state available, the robot counts as not running");
        return false;
    }
    return provider();
}

bool RobotHooks::IsRoomLiving()
{
    const auto provider = Take(&Providers::living);
    if (!provider) {
        LOG_WARNING("No room state available, the room counts as not live");
        return false;
    }
    return provider();
}
