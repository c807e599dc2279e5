#pragma once

// The test-only QML singleton "PageTestWindow" (module CorvalenTest 1.0):
// waits on the window of a page under test for what its next frame would do
// first, without waiting for the frame itself. Under the offscreen platform
// a window renders only when something changed, so a wait for rendering
// lasts its whole timeout when nothing did; the layouts and list views
// place their items while the window polishes, which is all that mouse
// input and geometry checks need. GUI thread only.

#include <QObject>

class QQuickItem;

class PageTestWindow : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // Returns once no item of `item`'s window waits to be polished (at once
    // when none does or `item` is in no window); false after `timeout` ms.
    Q_INVOKABLE bool waitForPolish(QQuickItem* item, int timeout = 5000) const;
};
