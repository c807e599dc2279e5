// The stand-in offers QML exactly what BilibiliApi offers: same invokables
// (names, parameter and return types), same properties, same signals.

#include "BilibiliApi.h"
#include "BilibiliApiStub.h"

#include <QMetaMethod>
#include <QMetaObject>
#include <QMetaProperty>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

// Every member a QML page can reach, one line each.
std::set<std::string> QmlSurface(const QMetaObject& meta)
{
    std::set<std::string> surface;
    for (int i = meta.methodOffset(); i < meta.methodCount(); ++i) {
        const QMetaMethod method = meta.method(i);
        if (method.access() == QMetaMethod::Private) continue;  // never reachable from QML
        const char* kind = method.methodType() == QMetaMethod::Signal ? "signal " : "method ";
        surface.insert(kind + std::string(method.typeName()) + " " + method.methodSignature().toStdString());
    }
    for (int i = meta.propertyOffset(); i < meta.propertyCount(); ++i) {
        const QMetaProperty property = meta.property(i);
        surface.insert("property " + std::string(property.typeName()) + " " + property.name() +
                       (property.isWritable() ? " writable" : "") + " notify " +
                       (property.hasNotifySignal() ? property.notifySignal().methodSignature().toStdString() : ""));
    }
    return surface;
}

TEST(BilibiliApiStub, OffersQmlTheSameMembersAsTheRealClass)
{
    const auto real = QmlSurface(BilibiliApi::staticMetaObject);
    const auto stub = QmlSurface(BilibiliApiStub::staticMetaObject);
    EXPECT_EQ(stub, real);
    EXPECT_TRUE(real.count("method bool Init()")) << "the comparison sees the invokables";
}

TEST(BilibiliApiStub, AnswersInOrderAndRecordsCalls)
{
    BilibiliApiStub api;
    EXPECT_FALSE(api.Init());  // nothing set: false
    api.SetResults(QStringLiteral("IsLoginSuccess"), {false, true});
    EXPECT_FALSE(api.IsLoginSuccess());
    EXPECT_TRUE(api.IsLoginSuccess());
    EXPECT_TRUE(api.IsLoginSuccess());  // the last answer repeats
    api.SetResults(QStringLiteral("RequestLoginQRCode"), {QUrl(QStringLiteral("file:///tmp/login.png"))});
    QSignalSpy code(&api, &BilibiliApiStub::loginQRCodeChanged);
    api.RequestLoginQRCode();
    EXPECT_TRUE(api.loginQRCode().isEmpty()) << "posted, as the real object's";
    ASSERT_TRUE(code.wait(5000));
    EXPECT_EQ(api.loginQRCode(), QUrl(QStringLiteral("file:///tmp/login.png")));
    api.StopRobot();
    EXPECT_EQ(api.CallCount(QStringLiteral("IsLoginSuccess")), 3);
    EXPECT_EQ(api.Calls(), QStringList({"Init", "IsLoginSuccess", "IsLoginSuccess", "IsLoginSuccess",
                                        "RequestLoginQRCode", "StopRobot"}));
    api.Reset();
    EXPECT_TRUE(api.Calls().isEmpty());
    EXPECT_FALSE(api.IsLoginSuccess());
}

}  // namespace
