// The window of a second copy: its message lies inside the window, and
// every way of dismissing it ends the program exactly once.

#include "BilibiliApiStub.h"
#include "PageTestEnvironment.h"
#include "PumpEventsUntil.h"

#include <QGuiApplication>
#include <QPointer>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace {

// The visible popup below `item` (the dialog drawn by Qt Quick itself), if any.
QQuickItem* FindPopup(QQuickItem* item)
{
    for (QQuickItem* child : item->childItems()) {
        if (child->isVisible() && QByteArray(child->metaObject()->className()).contains("PopupItem")) return child;
        if (QQuickItem* found = FindPopup(child)) return found;
    }
    return nullptr;
}

// The top of the window's item tree (the overlay hangs below it).
QQuickItem* TopItem(QQuickWindow* window)
{
    QQuickItem* top = window->contentItem();
    while (top->parentItem()) top = top->parentItem();
    return top;
}

struct Dismissal {
    const char* name;
    std::function<void(QQuickWindow*, QObject* dialog)> dismiss;
};

class WarningRunNotSingle : public ::testing::TestWithParam<Dismissal> {};

TEST_P(WarningRunNotSingle, DialogInsideItsWindowAndEveryDismissalQuitsOnce)
{
    PageTestEnvironment::Api()->Reset();
    QQmlEngine engine;
    PageTestEnvironment::EngineAvailable(&engine);
    int quits = 0;
    QObject::connect(&engine, &QQmlEngine::quit, [&quits] { ++quits; });

    QQmlComponent component(&engine);
    component.setData("import Corvalen 1.0\nWarningRunNotSingle {}\n", QUrl(QStringLiteral("qrc:/probe.qml")));
    std::unique_ptr<QObject> object(component.create());
    ASSERT_TRUE(object) << component.errorString().toStdString();
    auto* window = qobject_cast<QQuickWindow*>(object.get());
    ASSERT_TRUE(window);
    QObject* dialog = window->findChild<QObject*>(QStringLiteral("messageDialog"));
    ASSERT_TRUE(dialog);
    EXPECT_EQ(dialog->property("title").toString(), QStringLiteral("当前已有一个程序实例正在运行，或者端口被占用"));
    EXPECT_EQ(dialog->property("text").toString(), QStringLiteral("当前已有一个程序实例正在运行，或者端口被占用"));

    // Opened at once, drawn inside the window, whole.
    QQuickItem* popup = nullptr;
    ASSERT_TRUE(
        PumpEventsUntil([&] { return (popup = FindPopup(TopItem(window))) != nullptr; }, std::chrono::seconds(20)));
    ASSERT_TRUE(
        PumpEventsUntil([&] { return popup->opacity() == 1.0 && popup->scale() == 1.0; }, std::chrono::seconds(20)));
    const QRectF shown = popup->mapRectToScene(popup->boundingRect());
    const QRectF inside(0, 0, window->width(), window->height());
    EXPECT_TRUE(inside.contains(shown)) << "dialog " << shown.x() << "," << shown.y() << " " << shown.width() << "x"
                                        << shown.height() << " in a window of " << window->width() << "x"
                                        << window->height();
    EXPECT_GT(shown.width(), 100);

    window->requestActivate();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window, 20000));
    GetParam().dismiss(window, dialog);
    ASSERT_TRUE(PumpEventsUntil([&] { return quits > 0; }, std::chrono::seconds(20)));
    // A second quit would come with the dialog's closing: let it close
    // whole (or its window go), then let a marker queued behind it through.
    const QPointer<QQuickItem> shownPopup = popup;
    ASSERT_TRUE(PumpEventsUntil(
        [&] {
            const bool dialogGone = !dialog->property("visible").toBool() && (!shownPopup || !shownPopup->isVisible());
            return dialogGone || !window->isVisible();
        },
        std::chrono::seconds(20)));
    ASSERT_TRUE(PumpPostedEvents());
    EXPECT_EQ(quits, 1);
    EXPECT_EQ(PageTestEnvironment::Api()->CallCount(QStringLiteral("Init")), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Dismissals, WarningRunNotSingle,
    ::testing::Values(
        Dismissal{"Accept", [](QQuickWindow*, QObject* dialog) { QMetaObject::invokeMethod(dialog, "accept"); }},
        Dismissal{"Reject", [](QQuickWindow*, QObject* dialog) { QMetaObject::invokeMethod(dialog, "reject"); }},
        Dismissal{"OkButton",
                  [](QQuickWindow* window, QObject*) {
                      // The dialog's only button, clicked where it is drawn.
                      QQuickItem* popup = FindPopup(TopItem(window));
                      std::function<QQuickItem*(QQuickItem*)> findButton = [&](QQuickItem* item) -> QQuickItem* {
                          for (QQuickItem* child : item->childItems()) {
                              const QByteArray kind = child->metaObject()->className();
                              if (child->isVisible() && kind.contains("Button") && !kind.contains("ButtonBox"))
                                  return child;
                              if (QQuickItem* found = findButton(child)) return found;
                          }
                          return nullptr;
                      };
                      QQuickItem* button = findButton(popup);
                      ASSERT_TRUE(button);
                      const QPointF centre = button->mapToScene(button->boundingRect().center());
                      QTest::mouseClick(window, Qt::LeftButton, {}, centre.toPoint());
                  }},
        Dismissal{"Escape", [](QQuickWindow* window, QObject*) { QTest::keyClick(window, Qt::Key_Escape); }},
        Dismissal{"WindowClosed", [](QQuickWindow* window, QObject*) { window->close(); }}),
    [](const ::testing::TestParamInfo<Dismissal>& info) { return std::string(info.param.name); });

}  // namespace
