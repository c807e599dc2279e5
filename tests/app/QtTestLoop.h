#pragma once

// A Qt event loop for GoogleTest: one application object for the process,
// and waiting for a condition while events run (the servers under test live
// on the test's own thread).

#include <QCoreApplication>
#include <QDeadlineTimer>

#include <functional>

inline QCoreApplication& TestApplication()
{
    static int argc = 1;
    static char name[] = "app_tests";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* app = QCoreApplication::instance() ? QCoreApplication::instance()
                                                                : new QCoreApplication(argc, argv);
    return *app;
}

// Runs events until `done` holds or `ms` have passed; returns `done()`.
inline bool WaitUntil(const std::function<bool()>& done, int ms = 5000)
{
    TestApplication();
    QDeadlineTimer deadline(ms);
    while (!done() && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        // deleteLater() takes effect as it would in the running event loop
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    return done();
}

// Runs events for `ms` whatever happens.
inline void RunEventsFor(int ms)
{
    WaitUntil([] { return false; }, ms);
}
