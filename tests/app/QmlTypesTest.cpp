// The program's types as the window's QML sees them under "Tamrisk" 1.0:
// registered in the fixed order, the singletons being the objects of the
// program's own accessors and surviving the engines that used them.

#include "BilibiliApi.h"
#include "DailyTopicManager.h"
#include "DanmakuModel.h"
#include "DataBaseShow.h"
#include "OppositeAnchorAudiencesRank.h"
#include "PkOppositeHomepage.h"
#include "QmlTypes.h"
#include "SettingsManager.h"
#include "TestGuiApplication.h"

#include <QAbstractListModel>
#include <QMetaClassInfo>
#include <QMetaMethod>
#include <QPointer>
#include <QQmlComponent>
#include <QQmlEngine>

#include <gtest/gtest.h>

#include <memory>

namespace {

struct Row {
    const char* name;
    bool singleton;
    QObject* (*instance)();  // the class's own accessor; null for creatable types
};

// In registration order.
const Row kRows[] = {
    {"SettingComboModel", false, nullptr},
    {"SelectComboModel", false, nullptr},
    {"GifiModel", false, nullptr},
    {"SignInModel", false, nullptr},
    {"TimedDanmukusModel", false, nullptr},
    {"OppositeAnchorAudiencesRank", false, nullptr},
    {"DataBaseShow", true, []() -> QObject* { return DataBaseShow::Instance(); }},
    {"PkOppositeHomepage", true, []() -> QObject* { return PkOppositeHomepage::GetInstance(); }},
    {"DanmakuModel", true, []() -> QObject* { return DanmakuModel::Instance(); }},
    {"SettingsManager", true, []() -> QObject* { return SettingsManager::Instance(); }},
    {"BilibiliApi", true, []() -> QObject* { return BilibiliApi::GetInstance(); }},
    {"DailyTopicManager", true, []() -> QObject* { return DailyTopicManager::GetInstance(); }},
};

void RegisterOnce()
{
    static const bool registered = [] {
        RegisterQmlTypes();
        return true;
    }();
    (void)registered;
}

std::unique_ptr<QObject> Create(QQmlEngine& engine, const QByteArray& body)
{
    QQmlComponent component(&engine);
    component.setData("import QtQml 2.15\nimport Tamrisk 1.0\n" + body, QUrl(QStringLiteral("qrc:/probe.qml")));
    std::unique_ptr<QObject> object(component.create());
    EXPECT_TRUE(object) << component.errorString().toStdString();
    return object;
}

TEST(QmlTypes, RegisteredUnderTamriskInTableOrder)
{
    TestGuiApplication();
    RegisterOnce();
    int previous = -1;
    for (const Row& row : kRows) {
        const int id = qmlTypeId("Tamrisk", 1, 0, row.name);
        ASSERT_GE(id, 0) << row.name;
        EXPECT_GT(id, previous) << row.name << " registered out of order";
        previous = id;
    }
}

TEST(QmlTypes, SingletonsAreTheAccessorsObjectsAndOutliveTheEngine)
{
    TestGuiApplication();
    RegisterOnce();
    for (const Row& row : kRows) {
        if (!row.singleton) continue;
        SCOPED_TRACE(row.name);
        QPointer<QObject> seen;
        {
            QQmlEngine engine;
            auto probe = Create(engine, QByteArray("QtObject { property QtObject seen: ") + row.name + " }");
            ASSERT_TRUE(probe);
            seen = probe->property("seen").value<QObject*>();
            EXPECT_EQ(seen.data(), row.instance());
        }
        // The engine is gone; the process-wide object is not.
        EXPECT_FALSE(seen.isNull());
        EXPECT_EQ(seen.data(), row.instance());
    }
}

TEST(QmlTypes, CreatableRankModelShowsOnlyTheListModelInterface)
{
    TestGuiApplication();
    RegisterOnce();
    QQmlEngine engine;
    auto object = Create(engine, "OppositeAnchorAudiencesRank {}");
    ASSERT_TRUE(object);
    EXPECT_NE(dynamic_cast<OppositeAnchorAudiencesRank*>(object.get()), nullptr);
    EXPECT_EQ(object->metaObject(), &QAbstractListModel::staticMetaObject);
}

// What each singleton class declares itself (not inherited).
struct Members {
    const QMetaObject* meta;
    int signalCount;
    int invokableCount;
    int slotCount;
    int propertyCount;
    int writableCount;  // of those properties
};

TEST(QmlTypes, SingletonClassesExposeTheirMembers)
{
    const Members table[] = {
        // roomLivingChanged, accountNoticeChanged, loginQRCodeChanged and robotLinkedChanged too;
        // giftExpirationTime writable; DataBaseShow's readFailed too
        {&BilibiliApi::staticMetaObject, 6, 8, 0, 5, 1},         {&DailyTopicManager::staticMetaObject, 4, 0, 2, 3, 0},
        {&DanmakuModel::staticMetaObject, 2, 2, 0, 0, 0},        {&DataBaseShow::staticMetaObject, 11, 23, 0, 0, 0},
        {&PkOppositeHomepage::staticMetaObject, 1, 14, 0, 0, 0}, {&SettingsManager::staticMetaObject, 5, 90, 0, 3, 0},
    };
    for (const Members& row : table) {
        const QMetaObject* meta = row.meta;
        SCOPED_TRACE(meta->className());
        int signalCount = 0, invokableCount = 0, slotCount = 0;
        for (int i = meta->methodOffset(); i < meta->methodCount(); ++i) {
            const QMetaMethod method = meta->method(i);
            if (method.methodType() == QMetaMethod::Signal) ++signalCount;
            if (method.methodType() == QMetaMethod::Slot && method.access() == QMetaMethod::Public) ++slotCount;
            if (method.methodType() == QMetaMethod::Method && method.access() == QMetaMethod::Public) ++invokableCount;
        }
        EXPECT_EQ(signalCount, row.signalCount);
        EXPECT_EQ(invokableCount, row.invokableCount);
        EXPECT_EQ(slotCount, row.slotCount);
        EXPECT_EQ(meta->propertyCount() - meta->propertyOffset(), row.propertyCount);
        int writable = 0;
        for (int i = meta->propertyOffset(); i < meta->propertyCount(); ++i) writable += meta->property(i).isWritable();
        EXPECT_EQ(writable, row.writableCount);

        EXPECT_STREQ(meta->classInfo(meta->indexOfClassInfo("QML.Element")).value(), "auto");
        EXPECT_STREQ(meta->classInfo(meta->indexOfClassInfo("QML.Singleton")).value(), "true");
    }
}

}  // namespace
