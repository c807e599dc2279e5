// What an open overlay page receives from the overlay configuration page:
// opening it re-sends the settings whose loaded value differs from the
// controls' starting state (switch off, box 0), clamped where out of range;
// dragging the speed slider streams every step.

#include "GiftDisplayServer.h"
#include "PageTestEnvironment.h"
#include "PumpEventsUntil.h"
#include "SettingsManager.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <QWebSocket>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace {

// One connected overlay page: every message it receives, as "type=data".
class OverlayPage {
public:
    OverlayPage()
    {
        auto& server = GiftDisplayServer::Instance();
        if (server.GetPort() == 0) { EXPECT_TRUE(server.Start(0)); }
        QObject::connect(&socket_, &QWebSocket::textMessageReceived, [this](const QString& text) {
            const QJsonObject message = QJsonDocument::fromJson(text.toUtf8()).object();
            received << message.value(QStringLiteral("type")).toString() + "=" +
                            message.value(QStringLiteral("data")).toVariant().toString();
        });
        QObject::connect(&socket_, &QWebSocket::pong, [this] { ++pongs_; });
        socket_.open(QUrl(QStringLiteral("ws://127.0.0.1:%1/").arg(server.GetPort())));
        // the four settings arrive on joining
        EXPECT_TRUE(PumpEventsUntil([this] { return received.size() >= 4; }, std::chrono::seconds(20)));
        Settled();  // and nothing more from joining
        received.clear();
    }
    ~OverlayPage() { socket_.close(); }

    // The messages the server sent before it read a ping sent now: its pong
    // comes behind them on the same connection.
    QStringList Settled()
    {
        const int pongsBefore = pongs_;
        socket_.ping();
        EXPECT_TRUE(PumpEventsUntil([&] { return pongs_ > pongsBefore; }, std::chrono::seconds(20)));
        return received;
    }

    QStringList received;

private:
    QWebSocket socket_;
    int pongs_ = 0;
};

std::unique_ptr<QQuickWindow> OpenConfigPage(QQmlEngine& engine)
{
    QQmlComponent component(&engine);
    component.setData(
        "import QtQuick\nimport QtQuick.Window\nimport Corvalen 1.0\n"
        "Window { width: 1200; height: 800; visible: true\n"
        "  GiftDisplayConfigPage { anchors.fill: parent } }\n",
        QUrl(QStringLiteral("qrc:/overlay-config.qml")));
    std::unique_ptr<QQuickWindow> window(qobject_cast<QQuickWindow*>(component.create()));
    EXPECT_TRUE(window) << component.errorString().toStdString();
    if (window) { EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get())); }
    return window;
}

struct Stored {
    const char* name;
    bool sortByValue;
    bool merge;
    int expiryHours;
    int minValue;
    QStringList sentOnOpening;  // sorted
};

class OpeningTheConfigPage : public ::testing::TestWithParam<Stored> {};

TEST_P(OpeningTheConfigPage, ResendsWhatDiffersFromTheControlsStartingState)
{
    auto* settings = SettingsManager::Instance();
    const Stored& stored = GetParam();
    settings->SetIsGiftSortByValue(stored.sortByValue);
    settings->SetIsGiftMergeEnabled(stored.merge);
    settings->SetGiftExpirationTime(stored.expiryHours);
    settings->SetMinShowGiftValue(stored.minValue);
    settings->SetGiftScrollSpeed(1.0F);

    OverlayPage overlay;
    QQmlEngine engine;
    PageTestEnvironment::EngineAvailable(&engine);
    auto window = OpenConfigPage(engine);
    ASSERT_TRUE(window);
    QStringList sent = overlay.Settled();
    sent.sort();
    EXPECT_EQ(sent, stored.sentOnOpening);
    EXPECT_LE(settings->GetMinShowGiftValue(), 3000);
    EXPECT_LE(settings->GetGiftExpirationTime(), 720);
}

INSTANTIATE_TEST_SUITE_P(
    StoredSettings, OpeningTheConfigPage,
    ::testing::Values(
        Stored{"Defaults", false, true, 6, 0, {"gift_expiration_time_changed=6", "merge_mode_changed=true"}},
        Stored{"NeverExpiring", true, false, 0, 10, {"sort_mode_changed=true"}},
        Stored{"BeyondTheRanges", false, false, 800, 5000, {"gift_expiration_time_changed=720"}}),
    [](const ::testing::TestParamInfo<Stored>& info) { return std::string(info.param.name); });

TEST(GiftDisplayConfigPage, DraggingTheSpeedSliderStreamsEveryStep)
{
    auto* settings = SettingsManager::Instance();
    settings->SetGiftScrollSpeed(1.0F);
    settings->SetGiftExpirationTime(0);
    settings->SetIsGiftMergeEnabled(false);
    settings->SetIsGiftSortByValue(false);

    OverlayPage overlay;
    QQmlEngine engine;
    PageTestEnvironment::EngineAvailable(&engine);
    auto window = OpenConfigPage(engine);
    ASSERT_TRUE(window);
    EXPECT_EQ(overlay.Settled(), QStringList());

    auto* slider = window->findChild<QQuickItem*>(QStringLiteral("speedSlider"));
    ASSERT_TRUE(slider);
    auto* handle = slider->property("handle").value<QQuickItem*>();
    ASSERT_TRUE(handle);
    const qreal left = slider->property("leftPadding").toReal() + handle->width() / 2;
    const qreal span = slider->property("availableWidth").toReal() - handle->width();
    const qreal y = slider->height() / 2;
    const QPoint start = slider->mapToScene(QPointF(left + span * (1.0 - 0.1) / 9.9, y)).toPoint();
    const QPoint end = slider->mapToScene(QPointF(left + span * (3.0 - 0.1) / 9.9, y)).toPoint();

    QTest::mousePress(window.get(), Qt::LeftButton, {}, start);
    for (int step = 1; step <= 8; ++step) QTest::mouseMove(window.get(), start + (end - start) * step / 8);
    QTest::mouseRelease(window.get(), Qt::LeftButton, {}, end);

    const QStringList sent = overlay.Settled();
    ASSERT_GE(sent.size(), 3) << sent.join(' ').toStdString();
    for (const QString& message : sent)
        EXPECT_TRUE(message.startsWith("scroll_speed_changed=")) << message.toStdString();
    const double last = sent.last().section('=', 1).toDouble();
    EXPECT_NEAR(last, 3.0, 0.15);
    EXPECT_FLOAT_EQ(static_cast<float>(last), settings->GetGiftScrollSpeed());
    EXPECT_NEAR(slider->property("value").toDouble(), last, 1e-5);
}

}  // namespace
