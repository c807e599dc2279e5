#pragma once

// Tells the window's list models that the settings store is about to apply
// a settings document and that it has applied it (Config::AddReloadHooks),
// so that models reading the store's lists live reset across the load. One
// object for the process-wide store, made on first use and never deleted;
// the signals come on the GUI thread: in place when the load runs there (the
// start), posted in order when it runs elsewhere (a login's set-up on the
// background lane).

#include <QObject>

class SettingsReloadNotice : public QObject {
    Q_OBJECT
public:
    static SettingsReloadNotice& Instance();

signals:
    void aboutToReload();
    void reloaded();

private:
    SettingsReloadNotice() = default;
};
