#pragma once

// The platform API object of the window: initialises the robot account at
// start-up, logs in by QR code, starts and stops the robot and answers
// whether it runs and whether the room is live.
//
// Threads: the QML API runs on the GUI thread and blocks it while it waits
// for the platform, the maker's server or the robot thread. RobotIsRunning
// and IsRoomLiving are also called from the outgoing queue's threads, the
// welcome thread, timers and the worker pool: the robot slot is guarded,
// and IsRoomLiving never waits on any thread: it answers the room's cached
// live state, whose refresh runs on the asynchronous client.
//
// roomLivingChanged is queued to the GUI thread after every accepted room
// reply, so the window shows a refresh that IsRoomLiving started.
//
// robotRunningChanged is emitted on the GUI thread after every change of
// what RobotIsRunning answers: a robot started, stopped or discarded here,
// and a robot whose live connection ended by itself (it gave up
// reconnecting, or its session closed). It is always queued, so it never
// arrives inside the call that caused it.

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QUrl>

#include <atomic>
#include <memory>
#include <mutex>

#include <qrencode.h>

class BiliLogin;
class BiliRoomInfo;
class QImage;
class Robot;
struct LiveSessionOptions;

class BilibiliApi : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(
        int giftExpirationTime READ giftExpirationTime WRITE setGiftExpirationTime NOTIFY giftExpirationTimeChanged)
    // Why the robot ended by itself, for the window; empty while it runs,
    // after a stop and before any run.
    Q_PROPERTY(QString robotStopReason READ robotStopReason NOTIFY robotRunningChanged)
public:
    // The process-wide object, created on first use without a parent and
    // never deleted. Start-up creates it on the GUI thread.
    static BilibiliApi* GetInstance();

    explicit BilibiliApi(QObject* parent = nullptr);
    ~BilibiliApi() override;

    // True when the account is ready and the main page may open.
    Q_INVOKABLE bool Init();
    // Local-file URL of "login.png" with a new login QR code; empty on failure.
    Q_INVOKABLE QUrl GetLoginQRCode();
    // The QR login's answer: true once a poll found the login confirmed; the
    // account is then set up as Init would (settings, room owner, room,
    // tables) but the robot is not started. The login page asks every 2.5 s
    // on the GUI thread, which also serves the overlay: the poll itself runs
    // on the background lane (one at a time), and a confirmed poll is
    // answered at the next ask.
    Q_INVOKABLE bool IsLoginSuccess();
    Q_INVOKABLE bool IsLogined();
    // False when a robot existed: it is discarded (stopped first if running).
    Q_INVOKABLE bool RunRobot();
    Q_INVOKABLE void StopRobot();
    Q_INVOKABLE bool RobotIsRunning();
    Q_INVOKABLE bool IsRoomLiving();

    int giftExpirationTime() const;  // hours, 0 = never
    QString robotStopReason() const;
    void setGiftExpirationTime(int hours);

    // Finds and applies the robot account's settings document; false when
    // there is no logged-in account (nothing is read, migrated or saved) or
    // the document could not be applied.
    bool LoadConfig();

    // The login picture: one pixel per module, no quiet zone, dark modules
    // opaque white and light ones opaque black.
    static QImage DrawLoginQRCode(const QRcode& code);

    // Session settings of the robots made from now on (tests shorten limits).
    void SetRobotOptions(const LiveSessionOptions& options);

signals:
    void giftExpirationTimeChanged();
    void robotRunningChanged();
    void roomLivingChanged();

private:
    // Queues robotRunningChanged; any thread.
    void AnnounceRunningChange();
    // What Init does after the login check, also run after a QR login.
    bool FinishAccountSetUp();
    bool HasRobot() const;

    const std::shared_ptr<BiliLogin> login_;
    // The QR poll on the background lane, which may outlive a test's object.
    struct LoginPoll {
        std::atomic<bool> pending{false};
        std::atomic<bool> confirmed{false};
    };
    const std::shared_ptr<LoginPoll> loginPoll_ = std::make_shared<LoginPoll>();
    const std::shared_ptr<BiliRoomInfo> roomInfo_;

    // Serialises RunRobot and StopRobot; held while a robot stops.
    std::mutex controlMutex_;
    // Guards the robot slot only: readers hold it for a pointer test and an
    // atomic load, never while a robot starts, stops or is destroyed.
    mutable std::mutex robotMutex_;
    std::unique_ptr<Robot> robot_;
    std::unique_ptr<LiveSessionOptions> robotOptions_;
};
