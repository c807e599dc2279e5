#include "MainProgram.h"

#include "BilibiliNetworkAccessManagerFactory.h"
#include "Config.h"
#include "GiftDisplayServer.h"
#include "Logger.h"
#include "PoolWaitCheck.h"
#include "QmlTypes.h"
#include "QuitSignals.h"
#include "ServiceHooks.h"
#include "ShutdownSequence.h"
#include "StartupServerConfig.h"

#include <QDir>
#include <QFont>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QIcon>
#include <QQmlApplicationEngine>
#include <QQmlError>
#include <QQuickStyle>
#include <QStringList>
#include <QTemporaryFile>
#include <QUrl>

namespace {

const QString kModuleUrl = QStringLiteral("qrc:/qt/qml/Corvalen/Src/GUI/qml/");
const QString kFontResource = QStringLiteral(":/qt/qml/Corvalen/Src/GUI/resources/fonts/MiSans-Regular.ttf");
const QString kIconResource = QStringLiteral(":/qt/qml/Corvalen/Src/GUI/resources/icon/icon.png");

// Loads a window of the module "Corvalen"; false when it yields no root object.
bool LoadComponent(QQmlApplicationEngine& engine, const QString& name)
{
    engine.load(QUrl(kModuleUrl + name + QStringLiteral(".qml")));
    return !engine.rootObjects().isEmpty();
}

// Load errors and the QML's own warnings reach the log file.
void LogEngineWarnings(QQmlApplicationEngine& engine)
{
    QObject::connect(&engine, &QQmlEngine::warnings, &engine, [](const QList<QQmlError>& warnings) {
        for (const QQmlError& warning : warnings) LOG_WARNING("QML: {}", warning.toString().toStdString());
    });
}

// False when the font cannot be added at all.
bool InstallFont(QGuiApplication& application)
{
    const int id = QFontDatabase::addApplicationFont(kFontResource);
    if (id == -1) {
        LOG_WARNING("字体加载失败");
        return false;
    }
    const QStringList families = QFontDatabase::applicationFontFamilies(id);
    if (families.isEmpty()) {
        LOG_WARNING("获取字体家族名称失败");
        return true;
    }
    QFont font;
    font.setFamilies(families);
    application.setFont(font);
    LOG_DEBUG("全局字体设置成功: {}", families.join(QStringLiteral(", ")).toStdString());
    return true;
}

void SetIdentity(QGuiApplication& application)
{
    QGuiApplication::setApplicationName(QStringLiteral("Tamrisk"));
    QGuiApplication::setApplicationVersion(QStringLiteral("1.0.0"));
    QGuiApplication::setOrganizationName(QStringLiteral("Velmora"));
    QGuiApplication::setOrganizationDomain(QStringLiteral("velmora.invalid"));
    application.setWindowIcon(QIcon(kIconResource));
    QQuickStyle::setStyle(QStringLiteral("Material"));
}

}  // namespace

int MainProgram::Run(int argc, char** argv)
{
    InitProcess();
    int code = 0;
    {
        QGuiApplication application(argc, argv);
        QQmlApplicationEngine engine;  // goes before the application
        const auto early = Load(application, engine);
        // On the main window's road the shutdown ends the process: exec
        // returns only on the single-instance notice's.
        code = early ? *early : application.exec();
    }
    Logger::Shutdown();
    return code;
}

void MainProgram::InitProcess()
{
    Config::GetInstance();
    Logger::Options log;
    log.file = Logger::MakeTimestampedPath(kLogPrefix);
    log.level = LogLevel::Warning;
    log.echoToConsole = true;
    log.asynchronous = true;
    Logger::Init(log);
    // The databases (history, pictures, settings) and the login cookie live
    // in the working folder; the program runs without them, and says so.
    QTemporaryFile probe(QDir::current().filePath(QStringLiteral(".corvalen-probe-XXXXXX")));
    if (!probe.open())
        LOG_ERROR(
            "The working folder {} cannot hold the databases ({}): the history and the settings of this run "
            "are not kept, and a new login cannot be stored (a QR login does not complete)",
            QDir::currentPath().toStdString(), probe.errorString().toStdString());
}

std::optional<int> MainProgram::Load(QGuiApplication& application, QQmlApplicationEngine& engine,
                                     const Options& options)
{
    QGuiApplication::setQuitOnLastWindowClosed(true);
    // SIGTERM and SIGINT end the event loop, as the window's last close does.
    QuitSignals::Install();
    LogEngineWarnings(engine);
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));

    // The overlay's port is the single-instance lock. The server is made
    // here, on the GUI thread, before any worker could reach it.
    if (!GiftDisplayServer::Instance().Start(options.overlayPort)) {
        LOG_ERROR("Failed to start Gift Display Server on port {}", options.overlayPort);
        if (!LoadComponent(engine, QStringLiteral("WarningRunNotSingle"))) {
            LOG_ERROR("Root objects list is empty. QML probably failed to load.");
            return -1;
        }
        return std::nullopt;
    }

    InstallServiceHooks();
    // Fetches the maker's configuration (or falls back) and sets up its client.
    StartupServerConfig::InitMakerServices();

    if (!InstallFont(application)) return 1;
    SetIdentity(application);
    // Lives until the process ends: the engine may still make access managers
    // at its own end.
    static BilibiliNetworkAccessManagerFactory networkAccessManagerFactory;
    engine.setNetworkAccessManagerFactory(&networkAccessManagerFactory);
    RegisterQmlTypes();

    QObject::connect(&engine, &QQmlApplicationEngine::objectCreated, &application, &MainProgram::OnQmlObjectCreated,
                     Qt::QueuedConnection);
    // A page's Qt.quit() (the live-state watch's) ends the event loop at
    // once, as a signal does: the program's own quits never ask the window,
    // which holds a close of the user's while settings changes wait for the
    // history file (the quit logs what it loses).
    QObject::disconnect(&engine, &QQmlEngine::quit, &application, nullptr);
    QObject::connect(
        &engine, &QQmlEngine::quit, &application, [] { QCoreApplication::exit(0); }, Qt::QueuedConnection);
    if (options.shutdownOnQuit)
        QObject::connect(
            &application, &QCoreApplication::aboutToQuit, &application, [] { ShutdownSequence::OnAboutToQuit(); },
            Qt::DirectConnection);

    if (!LoadComponent(engine, QStringLiteral("Main"))) {
        LOG_ERROR("Root objects list is empty. QML probably failed to load.");
        return -1;
    }
    // The window is up: from here on this thread serves it and the overlay,
    // and a test build that checks for waits here watches it.
    PoolWaitCheck::WatchGuiThread();
    return std::nullopt;
}

void MainProgram::OnQmlObjectCreated(QObject* object, const QUrl& url)
{
    if (object) return;
    LOG_ERROR("Failed to load QML: {}", url.toString().toStdString());
    ShutdownSequence::RequestExit(-1);
}
