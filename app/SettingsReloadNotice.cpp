#include "SettingsReloadNotice.h"

#include "AppThread.h"
#include "Config.h"

#include <QThread>

namespace {

// On the notice's thread the signal is emitted in place (the models reset
// around the apply); from another thread (a login's set-up on the background
// lane) it is posted, in order, so that the models reset on their own thread.
void Announce(SettingsReloadNotice* notice, void (SettingsReloadNotice::*signal)())
{
    if (QThread::currentThread() == notice->thread()) {
        emit(notice->*signal)();
        return;
    }
    QMetaObject::invokeMethod(notice, signal, Qt::QueuedConnection);
}

}  // namespace

SettingsReloadNotice& SettingsReloadNotice::Instance()
{
    static SettingsReloadNotice* const notice = [] {
        auto* made = OnAppThread(new SettingsReloadNotice());
        Config::GetInstance().AddReloadHooks([made] { Announce(made, &SettingsReloadNotice::aboutToReload); },
                                             [made] { Announce(made, &SettingsReloadNotice::reloaded); });
        return made;
    }();
    return *notice;
}
