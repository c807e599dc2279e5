// The main page's live-state watch: a room found off the air gets one more
// half hour, then the program quits through the engine (the shell's
// shutdown); a room back on the air resumes the checks. The timers are
// fired directly instead of waiting an hour.

#include "BilibiliApiStub.h"
#include "PageTestEnvironment.h"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QStringList>

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <utility>

namespace {

// The QML console lines of one test.
class ConsoleLines {
public:
    ConsoleLines() { previous_ = qInstallMessageHandler(&ConsoleLines::Handle); }
    ~ConsoleLines() { qInstallMessageHandler(previous_); }

    static QStringList Take()
    {
        std::lock_guard lock(mutex_);
        return std::exchange(lines_, {});
    }

private:
    static void Handle(QtMsgType type, const QMessageLogContext&, const QString& message)
    {
        if (type != QtDebugMsg) return;
        std::lock_guard lock(mutex_);
        lines_ << message;
    }

    QtMessageHandler previous_ = nullptr;
    static inline std::mutex mutex_;
    static inline QStringList lines_;
};

class MainPageLiveWatch : public ::testing::Test {
protected:
    void SetUp() override
    {
        api_ = PageTestEnvironment::Api();
        api_->Reset();
        PageTestEnvironment::EngineAvailable(&engine_);
        QObject::connect(&engine_, &QQmlEngine::quit, [this] { ++quits_; });
        QQmlComponent component(&engine_);
        component.setData("import Corvalen 1.0\nMainPage { width: 1000; height: 700 }\n",
                          QUrl(QStringLiteral("qrc:/probe.qml")));
        page_.reset(component.create());
        ASSERT_TRUE(page_) << component.errorString().toStdString();
        check_ = page_->findChild<QObject*>(QStringLiteral("checkLiveStatusTimer"));
        quit_ = page_->findChild<QObject*>(QStringLiteral("quitTimer"));
        ASSERT_TRUE(check_ && quit_);
        api_->Reset();
        ConsoleLines::Take();
    }

    void TearDown() override { page_.reset(); }

    // Fires `timer` as its interval ending would; a single shot has stopped by then.
    static void Fire(QObject* timer)
    {
        if (!timer->property("repeat").toBool()) timer->setProperty("running", false);
        QMetaObject::invokeMethod(timer, "triggered");
    }

    static bool Running(QObject* timer) { return timer->property("running").toBool(); }

    ConsoleLines console_;
    QQmlEngine engine_;
    std::unique_ptr<QObject> page_;
    BilibiliApiStub* api_ = nullptr;
    QObject* check_ = nullptr;
    QObject* quit_ = nullptr;
    int quits_ = 0;
};

TEST_F(MainPageLiveWatch, OffTheAirForAnHourQuits)
{
    EXPECT_TRUE(Running(check_));
    EXPECT_FALSE(Running(quit_));
    api_->SetResults(QStringLiteral("IsRoomLiving"), {false});

    Fire(check_);
    EXPECT_EQ(ConsoleLines::Take(), QStringList{QStringLiteral("检测到直播间已关闭，将在半小时后断开连接")});
    EXPECT_FALSE(Running(check_));
    EXPECT_TRUE(Running(quit_));
    EXPECT_EQ(quits_, 0);

    Fire(quit_);
    EXPECT_EQ(ConsoleLines::Take(), QStringList{QStringLiteral("半小时等待结束，断开连接")});
    EXPECT_EQ(quits_, 1);
    EXPECT_EQ(api_->Calls(), (QStringList{QStringLiteral("IsRoomLiving"), QStringLiteral("IsRoomLiving")}));
}

TEST_F(MainPageLiveWatch, BackOnTheAirResumesTheChecks)
{
    api_->SetResults(QStringLiteral("IsRoomLiving"), {false, true});
    Fire(check_);
    ConsoleLines::Take();

    Fire(quit_);
    EXPECT_EQ(ConsoleLines::Take(), QStringList{QStringLiteral("直播间已恢复直播，继续监控")});
    EXPECT_TRUE(Running(check_));
    EXPECT_FALSE(Running(quit_));
    EXPECT_EQ(quits_, 0);

    // a live room: the checks just go on, silently
    Fire(check_);
    EXPECT_TRUE(ConsoleLines::Take().isEmpty());
    EXPECT_TRUE(Running(check_));
    EXPECT_FALSE(Running(quit_));

    // and off the air again: the half hour starts over
    api_->SetResults(QStringLiteral("IsRoomLiving"), {false});
    Fire(check_);
    EXPECT_TRUE(Running(quit_));
    Fire(quit_);
    EXPECT_EQ(quits_, 1);
}

}  // namespace
