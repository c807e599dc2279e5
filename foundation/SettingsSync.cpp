#include "SettingsSync.h"

#include "Hook.h"
#include "Logger.h"

namespace {

struct Hooks {
    Hook<void(std::uint64_t, const std::string&, SettingsSync::UploadDone)> upload;
    Hook<std::optional<MakerAnswer>(std::uint64_t, std::chrono::milliseconds)> download;
    Hook<std::optional<MakerAnswer>(const std::string&, const std::string&)> registerCode;
    Hook<void(const std::vector<std::int32_t>&)> rearm;
    Hook<void(std::function<void()>)> settingsThread;
};

Hooks& TheHooks()
{
    static Hooks hooks;
    return hooks;
}

}  // namespace

void SettingsSync::SetUploadHook(UploadHook hook) { TheHooks().upload.Set(std::move(hook)); }
void SettingsSync::SetDownloadHook(DownloadHook hook) { TheHooks().download.Set(std::move(hook)); }
void SettingsSync::SetRegisterCodeHook(RegisterCodeHook hook) { TheHooks().registerCode.Set(std::move(hook)); }
void SettingsSync::SetRearmTimedDanmakuHook(RearmTimedDanmakuHook hook) { TheHooks().rearm.Set(std::move(hook)); }
void SettingsSync::SetSettingsThreadHook(SettingsThreadHook hook) { TheHooks().settingsThread.Set(std::move(hook)); }

bool SettingsSync::Upload(std::uint64_t uid, const std::string& document, UploadDone done)
{
    if (TheHooks().upload.Call(uid, document, std::move(done))) return true;
    LOG_WARNING("No settings upload available: the settings stay local");
    return false;
}

std::optional<MakerAnswer> SettingsSync::Download(std::uint64_t uid, std::chrono::milliseconds limit)
{
    if (auto answer = TheHooks().download.Call(uid, limit)) return *std::move(answer);
    LOG_WARNING("No settings download available");
    return std::nullopt;
}

std::optional<MakerAnswer> SettingsSync::RegisterCode(const std::string& liveRoomId, const std::string& code)
{
    if (auto answer = TheHooks().registerCode.Call(liveRoomId, code)) return *std::move(answer);
    LOG_ERROR("No authorization code registration available");
    return std::nullopt;
}

void SettingsSync::RearmTimedDanmaku(const std::vector<std::int32_t>& ids)
{
    if (!TheHooks().rearm.Call(ids)) LOG_DEBUG("No timed danmaku timers to re-arm");
}

void SettingsSync::OnSettingsThread(std::function<void()> step)
{
    if (!TheHooks().settingsThread.Call(step)) step();
}

bool SettingsSync::PostToSettingsThread(std::function<void()> step)
{
    return TheHooks().settingsThread.Call(std::move(step));
}
