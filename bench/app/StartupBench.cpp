// Start-up of the main program: from process start to the main window's
// first frame (offscreen), and the resident memory once the window has been
// idle for a while. Each iteration starts this program again as a child
// that runs the program's own start-up in a scratch working directory whose
// endpoints.json refuses the maker's configuration at once (a closed
// loopback port), so the figure is the program's own work. The child takes
// any free port for the overlay, so it can run beside a real instance.
// Goals: first frame within 1 s, idle under 150 MB.

#include "MainProgram.h"
#include "ResidentMemory.h"

#include <QtQml/qqmlextensionplugin.h>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QProcess>
#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <unistd.h>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>

Q_IMPORT_QML_PLUGIN(CorvalenPlugin)

namespace {

constexpr const char* kChildFlag = "--startup-child";
constexpr int kIdleMs = 3000;

// The child: the program's start-up; "frame" on stdout at the first frame,
// then "rss <kB>" after kIdleMs of idling, then it ends at once.
int RunChild(int argc, char** argv)
{
    MainProgram::InitProcess();
    QGuiApplication application(argc, argv);
    QQmlApplicationEngine engine;
    MainProgram::Options options;
    options.overlayPort = 0;
    options.shutdownOnQuit = false;
    if (const auto code = MainProgram::Load(application, engine, options)) return *code;
    auto* window = qobject_cast<QQuickWindow*>(engine.rootObjects().value(0));
    if (!window) return 2;

    static std::atomic<bool> framed{false};
    // frameSwapped may come from the render thread.
    QObject::connect(
        window, &QQuickWindow::frameSwapped, window,
        [&application] {
            if (framed.exchange(true)) return;
            std::printf("frame\n");
            std::fflush(stdout);
            QMetaObject::invokeMethod(&application, [] {
                QTimer::singleShot(kIdleMs, [] {
                    std::printf("rss %ld\n", ResidentKb());
                    std::fflush(stdout);
                    _exit(0);
                });
            });
        },
        Qt::DirectConnection);
    return application.exec();
}

void BM_StartupToFirstFrame(benchmark::State& state)
{
    QTemporaryDir dir;
    QFile endpoints(dir.filePath(QStringLiteral("endpoints.json")));
    endpoints.open(QIODevice::WriteOnly);
    endpoints.write(R"({"configPrimaryHost": "127.0.0.1:9", "configBackupHost": "127.0.0.1:9",)"
                    R"( "makerHost": "127.0.0.1", "makerPort": "9"})");
    endpoints.close();

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), QStringLiteral("/tmp/corvalen-xdg"));
    QDir().mkpath(QStringLiteral("/tmp/corvalen-xdg"));

    double rssMb = 0;
    for (auto _ : state) {
        QProcess child;
        child.setProcessEnvironment(environment);
        child.setWorkingDirectory(dir.path());
        child.setProcessChannelMode(QProcess::SeparateChannels);
        child.setStandardErrorFile(QProcess::nullDevice());
        QElapsedTimer timer;
        timer.start();
        child.start(QCoreApplication::applicationFilePath(), {QString::fromLatin1(kChildFlag)});
        QByteArray out;
        qint64 frameNs = -1;
        while (child.waitForReadyRead(30000)) {
            out += child.readAllStandardOutput();
            if (frameNs < 0 && out.contains("frame\n")) frameNs = timer.nsecsElapsed();
            if (out.contains("\nrss ") && out.endsWith('\n')) break;
        }
        child.waitForFinished(30000);
        if (frameNs < 0) {
            state.SkipWithError("the child showed no frame");
            break;
        }
        state.SetIterationTime(static_cast<double>(frameNs) / 1e9);
        const auto at = out.indexOf("rss ");
        rssMb = at < 0 ? 0 : out.mid(at + 4).trimmed().toDouble() / 1024.0;
    }
    state.counters["idle_rss_MB"] = rssMb;
}
BENCHMARK(BM_StartupToFirstFrame)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

int main(int argc, char** argv)
{
    if (argc > 1 && std::strcmp(argv[1], kChildFlag) == 0) return RunChild(argc, argv);
    QCoreApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
