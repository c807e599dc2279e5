// Screenshots of the window's pages under Xvfb:
//
//   page_screenshot <folder> [Type ...]
//
// loads each page by module and type name (every page, window and shown
// component of the module when
// none is named) at a desktop size (1200 x 800), a compact size (400 x 720)
// and the window's least width (360 x 720) and writes
// <folder>/<Type>-desktop.png, <Type>-compact.png and <Type>-narrow.png.
// Components are shown at their own size in the middle of the picture.
// Exits 1 when a page does not load or a picture is empty or of one colour.

#include "PageTestEnvironment.h"
#include "PumpEventsUntil.h"

#include <QtQml/qqmlextensionplugin.h>
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTimer>

#include <cstdio>
#include <memory>

Q_IMPORT_QML_PLUGIN(CorvalenPlugin)

namespace {

// Every type of the module "Corvalen" that shows something by itself; the
// building blocks of the pages (Card, AccentButton, LabelText, CardHeader)
// are empty until a page fills them and are seen on the pages.
const QStringList kPages = {
    "Main",
    "WarningRunNotSingle",
    "LoginPage",
    "MainPage",
    "Sidebar",
    "LoginInfoPage",
    "DanmakuPage",
    "DanmakuMessage",
    "DanmakuRecordPage",
    "DailyTopicPage",
    "SettingsPage",
    "StatsCard",
    "StatsPage",
    "GiftPage",
    "BlindboxPage",
    "SignInPage",
    "ToggleSwitch",
    "PKPage",
    "GiftDisplayConfigPage",
    "ThanksPage",
    "GiftThanksPage",
    "InitializationPage",
    "WelcomePage",
    "AiResponsePage",
    "DrawByLotPage",
    "TimedDanmakuPage",
    "BlacklistPage",
};
const QStringList kComponents = {"DanmakuMessage", "StatsCard", "ToggleSwitch"};

bool OneColour(const QImage& image)
{
    const QRgb first = image.pixel(0, 0);
    for (int y = 0; y < image.height(); y += 2)
        for (int x = 0; x < image.width(); x += 2)
            if (image.pixel(x, y) != first) return false;
    return true;
}

// The QML that shows `type` at `width` x `height`.
QByteArray Source(const QString& type, int width, int height)
{
    const QString size = QStringLiteral("width: %1; height: %2").arg(width).arg(height);
    QString body;
    if (type == "Main" || type == "WarningRunNotSingle" || type == "InitializationPage")
        body = QStringLiteral("%1 { %2; visible: true }").arg(type, size);
    else if (kComponents.contains(type))
        body = QStringLiteral("Window { %2; visible: true; color: \"#f8f5f2\"; %1 { anchors.centerIn: parent } }")
                   .arg(type, size);
    else
        body = QStringLiteral("Window { %2; visible: true; color: \"#f8f5f2\"; %1 { anchors.fill: parent } }")
                   .arg(type, size);
    return QStringLiteral("import QtQuick\nimport QtQuick.Window\nimport Corvalen 1.0\n%1\n").arg(body).toUtf8();
}

bool Shoot(QQmlEngine& engine, const QString& type, const QString& sizeName, int width, int height, const QDir& folder)
{
    QQmlComponent component(&engine);
    component.setData(Source(type, width, height), QUrl(QStringLiteral("qrc:/screenshot.qml")));
    std::unique_ptr<QObject> object(component.create());
    if (!object) {
        std::fprintf(stderr, "%s: %s\n", qPrintable(type), qPrintable(component.errorString()));
        return false;
    }
    auto* window = qobject_cast<QQuickWindow*>(object.get());
    if (!window) {
        std::fprintf(stderr, "%s: no window\n", qPrintable(type));
        return false;
    }
    window->resize(width, height);                  // windows with a minimum size keep theirs
    PumpEventsFor(std::chrono::milliseconds(600));  // first frames, images, animations
    const QImage image = window->grabWindow();
    const QString file = folder.filePath(QStringLiteral("%1-%2.png").arg(type, sizeName));
    if (image.isNull() || OneColour(image) || !image.save(file)) {
        std::fprintf(stderr, "%s: empty picture at %s\n", qPrintable(type), qPrintable(sizeName));
        return false;
    }
    std::printf("%s\n", qPrintable(file));
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: page_screenshot <folder> [Type ...]\n");
        return 2;
    }
    const QString folderPath = QDir::current().absoluteFilePath(QString::fromLocal8Bit(argv[1]));
    PageTestEnvironment environment("corvalen-screenshot-");
    QGuiApplication app(argc, argv);
    environment.ApplicationAvailable();
    QQmlEngine engine;
    PageTestEnvironment::EngineAvailable(&engine);

    QStringList types;
    for (int i = 2; i < argc; ++i) types << QString::fromLocal8Bit(argv[i]);
    if (types.isEmpty()) types = kPages;

    QDir folder(folderPath);
    folder.mkpath(QStringLiteral("."));
    bool ok = true;
    for (const QString& type : types) {
        ok = Shoot(engine, type, QStringLiteral("desktop"), 1200, 800, folder) && ok;
        ok = Shoot(engine, type, QStringLiteral("compact"), 400, 720, folder) && ok;
        ok = Shoot(engine, type, QStringLiteral("narrow"), 360, 720, folder) && ok;
    }
    PageTestEnvironment::TestsFinished();
    return ok ? 0 : 1;
}
