#include "QuitSignals.h"

#include "Logger.h"

#include <QCoreApplication>

#ifdef Q_OS_UNIX
#include <QSocketNotifier>

#include <fcntl.h>
#include <unistd.h>
#include <cerrno>
#include <csignal>

namespace {

int gPipe[2] = {-1, -1};  // [0] read by the GUI thread, [1] written by the handler

void OnSignal(int)
{
    const int savedErrno = errno;
    const char byte = 1;
    [[maybe_unused]] const auto written = ::write(gPipe[1], &byte, 1);
    errno = savedErrno;
}

}  // namespace

void QuitSignals::Install()
{
    if (gPipe[0] != -1) return;
    if (::pipe2(gPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        LOG_ERROR("Cannot watch for quit signals: pipe failed ({})", errno);
        return;
    }
    auto* notifier = new QSocketNotifier(gPipe[0], QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(notifier, &QSocketNotifier::activated, notifier, [] {
        char buffer[16];
        while (::read(gPipe[0], buffer, sizeof buffer) > 0) {}
        // Ends the event loop without asking the windows (quit() would, and
        // the main window holds a close while settings changes wait).
        QCoreApplication::exit(0);
    });

    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int signal : {SIGTERM, SIGINT}) ::sigaction(signal, &action, nullptr);
}

#else

void QuitSignals::Install() {}

#endif
