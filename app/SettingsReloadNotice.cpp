#include "SettingsReloadNotice.h"

#include "Config.h"

SettingsReloadNotice& SettingsReloadNotice::Instance()
{
    static SettingsReloadNotice* const notice = [] {
        auto* made = new SettingsReloadNotice();
        Config::GetInstance().AddReloadHooks([made] { emit made->aboutToReload(); }, [made] { emit made->reloaded(); });
        return made;
    }();
    return *notice;
}
