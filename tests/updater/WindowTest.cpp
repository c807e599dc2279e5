// The updater window driven by a real Updater against loopback hosts.

#include "UpdaterFixture.h"

#include <QtQml/qqmlextensionplugin.h>
#include <QImage>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include <random>
#include <set>

Q_IMPORT_QML_PLUGIN(UpgradePlugin)

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

class UpdaterWindow : public UpdaterTest {
protected:
    void SetUp() override
    {
        UpdaterTest::SetUp();
        WriteMarkerProgram(install_ / kGui, "gui-started", "release 1.0");
        release_ = root_ / "release";
        WriteMarkerProgram(release_ / kGui, "gui-started", "release 2.0");
        // Enough bytes that the throttled download is seen running.
        std::string payload(24 * 1024, '\0');
        std::mt19937 random(3);
        for (char& ch : payload) ch = static_cast<char>(random());
        WriteFile(release_ / "payload.bin", payload);
        RunTool(release_, "tar", {"-czf", QString::fromStdString((Served("mirror") / "pkg.tar.gz").string()), "."});
        WriteFile(Served("mirror") / "test.bin", std::string(64 * 1024, 'x'));
    }

    void TearDown() override
    {
        engine_.reset();
        UpdaterTest::TearDown();
    }

    void PublishOn(ReleaseServer& hosting, json url)
    {
        WriteFile(Served("hosting") / "version.json",
                  json::array({Release("2.0", HashOf(release_ / kGui), std::move(url), {"更快的启动", "修复登录问题"}),
                               Release("1.0", HashOf(install_ / kGui), "x")})
                      .dump());
        UseHosts(hosting.HostPort(), RefusingHost());
    }

    // Loads the window the way the program does.
    QQuickWindow* Open()
    {
        MakeUpdater();
        engine_ = std::make_unique<QQmlApplicationEngine>();
        engine_->rootContext()->setContextProperty(QStringLiteral("updater"), updater_.get());
        engine_->addImportPath(QStringLiteral("qrc:/qt/qml"));
        engine_->load(QUrl(QStringLiteral("qrc:/qt/qml/Upgrade/qml/Main.qml")));
        if (engine_->rootObjects().isEmpty()) return nullptr;
        return qobject_cast<QQuickWindow*>(engine_->rootObjects().first());
    }

    QObject* Item(QQuickWindow* window, const char* name)
    {
        auto* item = window->findChild<QObject*>(QString::fromLatin1(name));
        EXPECT_NE(item, nullptr) << name;
        return item;
    }

    // Text and enabled state of a button.
    std::pair<std::string, bool> Button(QQuickWindow* window, const char* name)
    {
        QObject* button = Item(window, name);
        if (!button) return {};
        return {button->property("text").toString().toStdString(), button->property("enabled").toBool()};
    }

    void Click(QQuickWindow* window, const char* name)
    {
        auto* item = qobject_cast<QQuickItem*>(Item(window, name));
        ASSERT_NE(item, nullptr);
        const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
        QTest::mouseClick(window, Qt::LeftButton, {}, centre.toPoint());
    }

    fs::path release_;
    std::unique_ptr<QQmlApplicationEngine> engine_;
};

using ButtonState = std::pair<std::string, bool>;

TEST_F(UpdaterWindow, ShowsEveryStageOfAnUpdate)
{
    ReleaseServer hosting(Served("hosting"));
    ReleaseServer mirror(Served("mirror"), {"--rate", "/pkg.tar.gz=20000"});
    const std::string unreachable = "https://" + RefusingHost() + "/pkg.tar.gz";
    PublishOn(hosting, {unreachable, mirror.Origin() + "/pkg.tar.gz"});

    QQuickWindow* window = Open();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->title(), QStringLiteral("软件升级"));
    EXPECT_EQ(window->size(), QSize(500, 600));
    EXPECT_EQ(window->color(), QColor("#f8f5f2"));

    // The window starts the check itself; the mirror test follows.
    ASSERT_TRUE(PumpEventsUntil([&] { return updater_->isCDNTesting(); }));
    EXPECT_EQ(Button(window, "upgradeButton"), ButtonState("正在测速", false));
    EXPECT_EQ(Item(window, "statusText")->property("text").toString(), QStringLiteral("正在测试CDN速度..."));
    EXPECT_EQ(Item(window, "versionText")->property("text").toString(), QStringLiteral("最新版本: 2.0"));
    EXPECT_EQ(Item(window, "changesList")->property("count").toInt(), 2);
    EXPECT_FALSE(Item(window, "progressBar")->property("visible").toBool());

    ASSERT_TRUE(
        PumpEventsUntil([&] { return updater_->statusMessage() == QStringLiteral("发现新版本"); }, kProgramPatience));
    EXPECT_EQ(Button(window, "upgradeButton"), ButtonState("立即升级", true));
    EXPECT_EQ(Button(window, "launchButton"), ButtonState("启动程序", true));

    Click(window, "upgradeButton");
    ASSERT_TRUE(updater_->isDownloading());
    EXPECT_EQ(Button(window, "upgradeButton"), ButtonState("正在升级...", false));
    EXPECT_EQ(Button(window, "launchButton"), ButtonState("启动程序", false));
    EXPECT_TRUE(Item(window, "progressBar")->property("visible").toBool());
    ASSERT_TRUE(PumpEventsUntil([&] { return updater_->progress() > 0; }, kProgramPatience));
    EXPECT_DOUBLE_EQ(Item(window, "progressBar")->property("value").toDouble(), updater_->progress());

    ASSERT_TRUE(
        PumpEventsUntil([&] { return updater_->statusMessage() == QStringLiteral("更新完成"); }, kProgramPatience));
    EXPECT_EQ(Item(window, "statusText")->property("text").toString(), QStringLiteral("更新完成"));
    EXPECT_EQ(Button(window, "upgradeButton"), ButtonState("无需升级", false));
    EXPECT_EQ(Button(window, "launchButton"), ButtonState("启动程序", true));
    EXPECT_FALSE(Item(window, "progressBar")->property("visible").toBool());
}

TEST_F(UpdaterWindow, WithoutNetworkOnlyTheLaunchButtonWorks)
{
    QQuickWindow* window = Open();
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(
        PumpEventsUntil([&] { return updater_->statusMessage().startsWith(QStringLiteral("所有更新源均不可用: ")); }));
    EXPECT_EQ(Item(window, "statusText")->property("text").toString(), updater_->statusMessage());
    EXPECT_EQ(Button(window, "upgradeButton"), ButtonState("无需升级", false));
    EXPECT_EQ(Button(window, "launchButton"), ButtonState("启动程序", true));
    EXPECT_EQ(Item(window, "changesList")->property("count").toInt(), 0);
}

TEST_F(UpdaterWindow, TextsFromTheReleaseListShowAsPlainText)
{
    // Markup in the list is shown as the characters it is: one line each.
    ReleaseServer hosting(Served("hosting"));
    auto publish = [&](const std::string& url) {
        WriteFile(Served("hosting") / "version.json",
                  json::array({Release("2.0<br>伪造", std::string(64, 'c'), url,
                                       {"<b>粗体</b><br>第二行", "<font size=\"7\">大</font><br><br>x"})})
                      .dump());
    };
    publish(hosting.Origin() + "/pkg.tar.gz");
    UseHosts(hosting.HostPort(), RefusingHost());

    QQuickWindow* window = Open();
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(PumpEventsUntil([&] { return updater_->statusMessage() == QStringLiteral("发现新版本"); }));
    QObject* list = Item(window, "changesList");
    ASSERT_EQ(list->property("count").toInt(), 2);
    QList<QObject*> texts{Item(window, "versionText")};
    for (int row = 0; row < 2; ++row) {
        QQuickItem* delegate = nullptr;
        QMetaObject::invokeMethod(list, "itemAtIndex", Q_RETURN_ARG(QQuickItem*, delegate), Q_ARG(int, row));
        ASSERT_NE(delegate, nullptr);
        texts << delegate->findChild<QObject*>(QStringLiteral("changeLine"));
    }
    // A refused address is quoted in the status line.
    publish("http://127.0.0.1:1/a<br>b.tar.gz");
    updater_->CheckForUpdates();
    ASSERT_TRUE(
        PumpEventsUntil([&] { return updater_->statusMessage().startsWith(QStringLiteral("下载地址不是https")); }));
    texts << Item(window, "statusText");

    for (QObject* text : texts) {
        ASSERT_NE(text, nullptr);
        const QString shown = text->property("text").toString();
        SCOPED_TRACE(shown.toStdString());
        EXPECT_TRUE(shown.contains(QStringLiteral("<br>")));
        EXPECT_EQ(text->property("lineCount").toInt(), 1);
    }
}

// Under Xvfb (see the CTest entry) the window is drawn for real and kept as
// "updater-window.png" in the test's build folder.
TEST_F(UpdaterWindow, Screenshot)
{
    const QByteArray folder = qgetenv("CORVALEN_SCREENSHOT_DIR");
    if (folder.isEmpty()) GTEST_SKIP() << "runs under xvfb-run with CORVALEN_SCREENSHOT_DIR set";
    ReleaseServer hosting(Served("hosting"));
    PublishOn(hosting, "https://127.0.0.1:1/pkg.tar.gz");

    QQuickWindow* window = Open();
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(PumpEventsUntil([&] { return updater_->statusMessage() == QStringLiteral("发现新版本"); }));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));

    // The upgrade button is drawn in its enabled colour once its colour
    // animation is through.
    auto* upgrade = qobject_cast<QQuickItem*>(Item(window, "upgradeButton"));
    ASSERT_NE(upgrade, nullptr);
    const QPoint corner = upgrade->mapToScene(QPointF(12, upgrade->height() / 2)).toPoint();
    QImage image;
    EXPECT_TRUE(PumpEventsUntil([&] {
        image = window->grabWindow();
        return !image.isNull() && QColor(image.pixel(corner)) == QColor("#e8a798");
    })) << QColor(image.pixel(corner)).name().toStdString();
    ASSERT_FALSE(image.isNull());
    EXPECT_EQ(image.size(), QSize(500, 600) * window->devicePixelRatio());
    std::set<QRgb> colours;
    for (int y = 0; y < image.height(); y += 4)
        for (int x = 0; x < image.width(); x += 4) colours.insert(image.pixel(x, y));
    EXPECT_GT(colours.size(), 20u) << "the window looks blank";
    ASSERT_TRUE(image.save(QString::fromLocal8Bit(folder) + QStringLiteral("/updater-window.png")));
}

}  // namespace
