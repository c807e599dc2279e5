#include "PageTestWindow.h"

#include <QtQuickTest/quicktest.h>
#include <QQuickItem>
#include <QQuickWindow>

bool PageTestWindow::waitForPolish(QQuickItem* item, int timeout) const
{
    if (!item || !item->window()) return true;
    return QQuickTest::qWaitForPolish(item->window(), timeout);
}
