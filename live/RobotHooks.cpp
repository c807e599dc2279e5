#include "RobotHooks.h"

#include "RobotRun.h"

#include "Hook.h"
#include "HookList.h"
#include "LogThrottle.h"
#include "Logger.h"

#include <exception>

namespace {

struct Hooks {
    Hook<bool()> running;
    Hook<std::shared_ptr<RobotRun>()> run;
    Hook<bool()> living;
    HookList<void()> stop;
};

Hooks& TheHooks()
{
    static auto* const hooks = new Hooks;
    return *hooks;
}

// The hook's answer; false with `missing` logged while there is none.
bool Ask(const Hook<bool()>& hook, const char* missing)
{
    if (const auto answer = hook.Call()) return *answer;
    // Asked once per live message by some commands: at most a line a second.
    LOG_THROTTLED(LogLevel::Warning, "{}", missing);
    return false;
}

}  // namespace

void RobotHooks::SetRobotRunningHook(StateHook hook) { TheHooks().running.Set(std::move(hook)); }
void RobotHooks::SetCurrentRunHook(RunHook hook) { TheHooks().run.Set(std::move(hook)); }
void RobotHooks::SetRoomLivingHook(StateHook hook) { TheHooks().living.Set(std::move(hook)); }

void RobotHooks::AddStopHook(StopHook hook)
{
    if (!hook) return;
    TheHooks().stop.Add([hook = std::move(hook)] {
        try {
            hook();
        } catch (const std::exception& e) {
            LOG_ERROR("Robot stop hook failed: {}", e.what());
        }
    });
}

bool RobotHooks::RobotIsRunning()
{
    return Ask(TheHooks().running, "No robot state available, the robot counts as not running");
}

std::shared_ptr<RobotRun> RobotHooks::CurrentRun()
{
    if (auto run = TheHooks().run.Call()) return std::move(*run);
    LOG_THROTTLED(LogLevel::Warning, "{}", "No robot run available, nothing is sent");
    return nullptr;
}

bool RobotHooks::IsRoomLiving()
{
    return Ask(TheHooks().living, "No room state available, the room counts as not live");
}

void RobotHooks::RunStopHooks() { TheHooks().stop.Call(); }
