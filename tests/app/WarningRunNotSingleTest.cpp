// The notice a second copy of the program shows: its dialog in a window
// large enough to show it, and every way of dismissing it quits.

#include "QtTestLoop.h"
#include "TestGuiApplication.h"

#include <QtQml/qqmlextensionplugin.h>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickWindow>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

Q_IMPORT_QML_PLUGIN(CorvalenPlugin)

namespace {

QObject* FindDialog(QObject* window)
{
    for (QObject* child : window->findChildren<QObject*>())
        if (child->inherits("QQuickAbstractDialog")) return child;
    return nullptr;
}

struct Dismissal {
    const char* name;
    std::function<void(QQuickWindow*, QObject*)> act;
};

TEST(WarningRunNotSingle, ShowsItsDialogAndQuitsHoweverItIsDismissed)
{
    const Dismissal dismissals[] = {
        {"accepted", [](QQuickWindow*, QObject* dialog) { QMetaObject::invokeMethod(dialog, "accept"); }},
        {"rejected", [](QQuickWindow*, QObject* dialog) { QMetaObject::invokeMethod(dialog, "reject"); }},
        {"window closed", [](QQuickWindow* window, QObject*) { window->close(); }},
    };
    TestGuiApplication();
    for (const Dismissal& dismissal : dismissals) {
        SCOPED_TRACE(dismissal.name);
        QQmlEngine engine;
        engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
        bool quit = false;
        QObject::connect(&engine, &QQmlEngine::quit, [&quit] { quit = true; });
        QQmlComponent component(&engine,
                                QUrl(QStringLiteral("qrc:/qt/qml/Corvalen/Src/GUI/qml/WarningRunNotSingle.qml")));
        std::unique_ptr<QQuickWindow> window(qobject_cast<QQuickWindow*>(component.create()));
        ASSERT_TRUE(window) << component.errorString().toStdString();
        EXPECT_TRUE(window->isVisible());
        // A 1 x 1 window would hide a dialog drawn inside it.
        EXPECT_GE(window->width(), 300);
        EXPECT_GE(window->height(), 150);

        QObject* dialog = FindDialog(window.get());
        ASSERT_TRUE(dialog);
        ASSERT_TRUE(PumpEventsUntil([&] { return dialog->property("visible").toBool(); }));
        const QString message = QStringLiteral("当前已有一个程序实例正在运行，或者端口被占用");
        EXPECT_EQ(dialog->property("title").toString(), message);
        EXPECT_EQ(dialog->property("text").toString(), message);
        EXPECT_FALSE(quit);

        dismissal.act(window.get(), dialog);
        EXPECT_TRUE(PumpEventsUntil([&] { return quit; }));
    }
}

}  // namespace
