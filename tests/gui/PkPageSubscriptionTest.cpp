// The PK page follows the opponent's change signal only while it exists:
// every page subscribes once when it is complete and unsubscribes when it
// is destroyed, so opening and closing it leaves no handler behind.

#include "PageTestEnvironment.h"
#include "PageTestSeeder.h"
#include "PkOppositeHomepage.h"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

namespace {

// QObject::receivers is protected; a member pointer named through a
// subclass reaches it on any object.
struct ReceiverCount : QObject {
    static int Of(const QObject* object, const char* signal) { return (object->*(&ReceiverCount::receivers))(signal); }
};

int OpponentHandlers() { return ReceiverCount::Of(PkOppositeHomepage::GetInstance(), SIGNAL(OppositeUserChanged())); }

TEST(PkPageSubscription, EachOpenPageHoldsOneHandlerAndAClosedPageNone)
{
    QQmlEngine engine;
    PageTestEnvironment::EngineAvailable(&engine);
    QQmlComponent component(&engine);
    component.setData("import Corvalen 1.0\nPKPage { width: 800; height: 600 }\n", QUrl(QStringLiteral("qrc:/pk.qml")));
    const int before = OpponentHandlers();

    for (int round = 0; round < 5; ++round) {
        std::unique_ptr<QObject> first(component.create());
        ASSERT_TRUE(first) << component.errorString().toStdString();
        EXPECT_EQ(OpponentHandlers(), before + 1);
        std::unique_ptr<QObject> second(component.create());
        EXPECT_EQ(OpponentHandlers(), before + 2);
        first.reset();
        EXPECT_EQ(OpponentHandlers(), before + 1);
        second.reset();
        EXPECT_EQ(OpponentHandlers(), before);
    }

    // Destroyed the way the sidebar replaces a page: later, by the engine.
    QObject* page = component.create();
    ASSERT_TRUE(page);
    EXPECT_EQ(OpponentHandlers(), before + 1);
    page->deleteLater();
    QTest::qWait(0);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(OpponentHandlers(), before);

    // A PK start with no page open reaches nobody.
    PageTestEnvironment::Seeder()->setPkOpponent(
        {{QStringLiteral("uid"), 31337}, {QStringLiteral("uname"), QStringLiteral("无人")}}, {});
    EXPECT_EQ(PkOppositeHomepage::GetInstance()->GetOppositeUserName(), QStringLiteral("无人"));
}

}  // namespace
