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

// The provider's answer; false with `missing` logged while there is none.
bool Ask(RobotHooks::Provider Providers::*which, const char* missing)
{
    const auto provider = Take(which);
    if (!provider) {
        LOG_WARNING("{}", missing);
        return false;
    }
    return provider();
}

}  // namespace

void RobotHooks::SetRobotRunningProvider(Provider provider) { Put(&Providers::running, std::move(provider)); }
void RobotHooks::SetRoomLivingProvider(Provider provider) { Put(&Providers::living, std::move(provider)); }

bool RobotHooks::RobotIsRunning()
{
    return Ask(&Providers::running, "No robot state available, the robot counts as not running");
}

bool RobotHooks::IsRoomLiving()
{
    return Ask(&Providers::living, "No room state available, the room counts as not live");
}
