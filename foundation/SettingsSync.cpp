#include "SettingsSync.h"

#include "Logger.h"

#include <mutex>

namespace {

struct Hooks {
    std::mutex mutex;
    SettingsSync::UploadHook upload;
    SettingsSync::DownloadHook download;
    SettingsSync::RegisterCodeHook registerCode;
    SettingsSync::RearmTimedDanmakuHook rearm;
};

Hooks& TheHooks()
{
    static Hooks hooks;
    return hooks;
}

// A copy taken under the lock, so a hook runs without it.
template <typename Hook>
Hook Take(Hook Hooks::*member)
{
    auto& hooks = TheHooks();
    std::lock_guard lock(hooks.mutex);
    return hooks.*member;
}

template <typename Hook>
void Put(Hook Hooks::*member, Hook hook)
{
    auto& hooks = TheHooks();
    std::lock_guard lock(hooks.mutex);
    hooks.*member = std::move(hook);
}

}  // namespace

void SettingsSync::SetUploadHook(UploadHook hook) { Put(&Hooks::upload, std::move(hook)); }
void SettingsSync::SetDownloadHook(DownloadHook hook) { Put(&Hooks::download, std::move(hook)); }
void SettingsSync::SetRegisterCodeHook(RegisterCodeHook hook) { Put(&Hooks::registerCode, std::move(hook)); }
void SettingsSync::SetRearmTimedDanmakuHook(RearmTimedDanmakuHook hook) { Put(&Hooks::rearm, std::move(hook)); }

bool SettingsSync::Upload(std::uint64_t uid, const std::string& document, UploadDone done)
{
    const auto hook = Take(&Hooks::upload);
    if (!hook) {
        LOG_WARNING("No settings upload available: the settings stay local");
        return false;
    }
    hook(uid, document, std::move(done));
    return true;
}

std::optional<MakerAnswer> SettingsSync::Download(std::uint64_t uid)
{
    const auto hook = Take(&Hooks::download);
    if (!hook) {
        LOG_WARNING("No settings download available");
        return std::nullopt;
    }
    return hook(uid);
}

std::optional<MakerAnswer> SettingsSync::RegisterCode(const std::string& liveRoomId, const std::string& code)
{
    const auto hook = Take(&Hooks::registerCode);
    if (!hook) {
        LOG_ERROR("No authorization code registration available");
        return std::nullopt;
    }
    return hook(liveRoomId, code);
}

void SettingsSync::RearmTimedDanmaku(const std::vector<std::int32_t>& ids)
{
    const auto hook = Take(&Hooks::rearm);
    if (!hook) {
        LOG_DEBUG("No timed danmaku timers to re-arm");
        return;
    }
    hook(ids);
}
