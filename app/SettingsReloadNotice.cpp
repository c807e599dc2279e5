#include "SettingsReloadNotice.h"

#include "AppThread.h"
#include "Config.h"

SettingsReloadNotice& SettingsReloadNotice::Instance()
{
    static SettingsReloadNotice* const notice = [] {
        auto* made = OnAppThread(new SettingsReloadNotice());
        // On the notice's own thread, where the store applies its documents.
        Config::GetInstance().AddReloadHooks([made] { emit made->aboutToReload(); }, [made] { emit made->reloaded(); });
        return made;
    }();
    return *notice;
}
