#pragma once

// A Qt event loop for GoogleTest: one application object for the process;
// PumpEventsUntil waits for a condition while events run (the servers under
// test live on the test's own thread).

#include "PumpEventsUntil.h"

#include <QCoreApplication>

inline QCoreApplication& TestApplication()
{
    static int argc = 1;
    static char name[] = "app_tests";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* app =
        QCoreApplication::instance() ? QCoreApplication::instance() : new QCoreApplication(argc, argv);
    return *app;
}
