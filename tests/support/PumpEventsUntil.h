#pragma once

// WaitUntil for objects on the test's own thread: runs the thread's Qt events
// (deferred deletes included, as the running event loop would) until `done`
// holds or `timeout` passes. Needs the test's application object.
//
//   ASSERT_TRUE(PumpEventsUntil([&] { return socket.state() == QAbstractSocket::ConnectedState; }));

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QTimer>

#include <chrono>
#include <functional>
#include <memory>
#include <stdexcept>

inline bool PumpEventsUntil(const std::function<bool()>& done,
                            std::chrono::milliseconds timeout = std::chrono::seconds(10))
{
    if (QCoreApplication::instance() == nullptr) throw std::logic_error("PumpEventsUntil needs an application object");
    const QDeadlineTimer deadline(timeout);
    // Wakes the wait below now and then, to look again at state that other
    // threads change without posting an event here.
    QTimer wake;
    wake.start(std::chrono::milliseconds(5));
    while (!done()) {
        if (deadline.hasExpired()) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    return true;
}

// Runs events for `period` whatever happens: for pacing (bytes sent in
// pieces some time apart), never to show that something did not happen.
inline void PumpEventsFor(std::chrono::milliseconds period)
{
    PumpEventsUntil([] { return false; }, period);
}

// Runs every event posted to this thread so far: queues a marker behind them
// and runs events until it is through. Then a test can look for what those
// events did, or did not do.
inline bool PumpPostedEvents(std::chrono::milliseconds timeout = std::chrono::seconds(10))
{
    if (QCoreApplication::instance() == nullptr) throw std::logic_error("PumpPostedEvents needs an application object");
    const auto through = std::make_shared<bool>(false);
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [through] { *through = true; }, Qt::QueuedConnection);
    return PumpEventsUntil([&] { return *through; }, timeout);
}
