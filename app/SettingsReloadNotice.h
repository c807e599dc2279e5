#pragma once

// Tells the window's list models that the settings store is about to apply
// a settings document and that it has applied it (Config::AddReloadHooks),
// so that models reading the store's lists live reset across the load. One
// object for the process-wide store, made on first use and never deleted.
// The store applies its documents on the settings thread, the GUI thread
// (Config::AddReloadHooks), so the signals come there, in place: the
// models' resets enclose the apply.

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
