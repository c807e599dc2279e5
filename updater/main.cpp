// Corvalen-Updater: shows the latest release and installs it over the
// installation in the working directory.

#include "DownloadFolder.h"
#include "FsPath.h"
#include "Logger.h"
#include "ProgramLog.h"
#include "TrustedSslConfiguration.h"
#include "Updater.h"

#include <QtQml/qqmlextensionplugin.h>
#include <QDir>
#include <QGuiApplication>
#include <QIcon>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QQmlError>

#include <memory>

Q_IMPORT_QML_PLUGIN(UpgradePlugin)

int main(int argc, char** argv)
{
    QGuiApplication application(argc, argv);
    application.setWindowIcon(QIcon(QStringLiteral(":/qt/qml/Upgrade/icon/icon.png")));
    StartProgramLog("./Log/UpdaterLog");
    TrustedSslConfiguration::InstallAsDefault();
    // Downloads and unpacked releases of earlier runs ended by a signal (or a power cut).
    DownloadFolder::RemoveLeftovers(ToFsPath(QDir::tempPath()));
    DownloadFolder::RemoveLeftovers(ToFsPath(QDir::currentPath()));
    Updater::RemoveEarlierStaging(ToFsPath(QDir::currentPath()));

    int code = 0;
    {
        auto updater = std::make_unique<Updater>();
        QQmlApplicationEngine engine;
        engine.rootContext()->setContextProperty(QStringLiteral("updater"), updater.get());
        QObject::connect(&engine, &QQmlApplicationEngine::warnings, [](const QList<QQmlError>& warnings) {
            for (const QQmlError& warning : warnings) LOG_WARNING("{}", warning.toString().toStdString());
        });
        QObject::connect(
            &engine, &QQmlApplicationEngine::objectCreated, &application,
            [](QObject* object, const QUrl& url) {
                if (object) return;
                LOG_ERROR("Failed to load QML: {}", url.toString().toStdString());
                QCoreApplication::exit(-1);
            },
            Qt::QueuedConnection);
        engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
        engine.load(QUrl(QStringLiteral("qrc:/qt/qml/Upgrade/qml/Main.qml")));
        code = application.exec();
    }  // the engine goes before the updater
    Logger::Shutdown();
    return code;
}
