#pragma once

// The window's platform API: the start, the QR login, the robot.
//
// Threads: the QML API runs on the GUI thread, which also serves the
// overlay. Only Init (the start, which the window awaits) waits there, at
// most kStartWait for the platform; every later account step is an
// AccountSession's on the background lane. RobotIsRunning, IsRoomLiving and
// the robot's properties are also asked from the outgoing queue, the welcome
// thread, timers and the worker pool: they never wait on a robot starting or
// stopping, nor on the platform (IsRoomLiving answers the cached state).
// robotRunningChanged, robotLinkedChanged and roomLivingChanged are always
// queued to the GUI thread, so they never arrive inside the call that caused them.

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QString>
#include <QUrl>

#include <chrono>
#include <memory>
#include <mutex>

#include <qrencode.h>

class AccountSession;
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
    // Why the robot ended by itself; empty while it runs, after a stop, before any run.
    Q_PROPERTY(QString robotStopReason READ robotStopReason NOTIFY robotRunningChanged)
    // The live server accepted the robot's auth (not while connecting, refused or waiting to reconnect).
    Q_PROPERTY(bool robotLinked READ robotLinked NOTIFY robotLinkedChanged)
    // What the pages say of an account not ready (its answer awaited, its
    // set-up, the platform out of reach, a login or room refused); else empty.
    Q_PROPERTY(QString accountNotice READ accountNotice NOTIFY accountNoticeChanged)
    // "login.png" with the last login code; empty before the first and after a failed one.
    Q_PROPERTY(QUrl loginQRCode READ loginQRCode NOTIFY loginQRCodeChanged)
public:
    static constexpr const char* kAwaitingAccountNotice = "登录已确认，正在等待B站返回账号信息…";
    static constexpr const char* kSettingUpNotice = "登录成功，正在设置账号…";
    static constexpr const char* kUnreachableNotice = "无法连接到B站，正在重试…";
    // A confirmed scan whose account the platform says is not logged in.
    static constexpr const char* kScanAgainNotice = "B站未确认这次登录，请重新扫码";
    // A stored login the platform said is not logged in after the start.
    static constexpr const char* kLoggedOutNotice = "B站登录已失效，请切换账号重新登录";
    // How long the start waits for the platform in all (account and room).
    static constexpr std::chrono::seconds kStartWait{10};
    // From the start of one unanswered lookup to the next.
    static constexpr std::chrono::seconds kRetryPause{10};

    // Made on first use (by the start, on the GUI thread), never deleted.
    static BilibiliApi* GetInstance();

    explicit BilibiliApi(QObject* parent = nullptr);
    ~BilibiliApi() override;

    // True when the main page may open: a stored login the platform did not
    // say is logged out (only a definite "not logged in" opens the login
    // page). What the start's wait leaves goes on in an AccountSession.
    Q_INVOKABLE bool Init();
    // A new login code, fetched on the background lane; loginQRCodeChanged
    // follows, also on failure. A request while one is out is answered by it.
    Q_INVOKABLE void RequestLoginQRCode();
    // Asked by the login page every 2.5 s: true once the scan is confirmed
    // and the account set up (the robot is not started). Never waits.
    Q_INVOKABLE bool IsLoginSuccess();
    Q_INVOKABLE bool IsLogined();
    // False, starting nothing, when a robot existed (it is discarded) or the
    // account's own settings are not in place yet.
    Q_INVOKABLE bool RunRobot();
    Q_INVOKABLE void StopRobot();
    Q_INVOKABLE bool RobotIsRunning();
    Q_INVOKABLE bool IsRoomLiving();

    int giftExpirationTime() const;  // hours, 0 = never
    QString robotStopReason() const;
    bool robotLinked() const;
    void setGiftExpirationTime(int hours);
    QString accountNotice() const { return notice_; }
    QUrl loginQRCode() const { return loginQRCode_; }

    // Reads and applies the logged-in account's settings; false without an
    // account (nothing is read, migrated or saved) or on failure.
    bool LoadConfig();

    // One pixel per module, no quiet zone, dark modules white, light ones black.
    static QImage DrawLoginQRCode(const QRcode& code);

    // For the robots and sessions made from now on (tests shorten them).
    void SetRobotOptions(const LiveSessionOptions& options);
    void SetRetryPause(std::chrono::milliseconds pause) { retryPause_ = pause; }

signals:
    void giftExpirationTimeChanged();
    void robotRunningChanged();
    void robotLinkedChanged();
    void roomLivingChanged();
    void accountNoticeChanged();
    void loginQRCodeChanged();

private:
    friend class AccountSession;

    void AnnounceRunningChange();
    AccountSession& BeginSession(bool afterScan);
    // What a session tells, on the GUI thread.
    void SetNotice(const QString& text);
    void ShowLoginCode(const QUrl& code);
    void LoginRefused(bool afterScan);
    void JoinFoundRoom();
    // The store applied a document naming another room while a robot runs:
    // it leaves the old room for the new one, as after a load.
    void FollowSettingsRoom();
    std::unique_ptr<Robot> TakeRobot();

    const std::shared_ptr<BiliLogin> login_;
    const std::shared_ptr<BiliRoomInfo> roomInfo_;
    // GUI thread.
    std::shared_ptr<AccountSession> session_;
    QString notice_;
    bool codePending_ = false;  // a login code is being fetched
    std::chrono::milliseconds retryPause_ = kRetryPause;
    QUrl loginQRCode_;

    // Held by whoever replaces the robot (RunRobot and ForgetEndedRobot on
    // the GUI thread, StopRobot also on the quit's thread) while it starts or stops.
    std::mutex controlMutex_;
    // Guards the slot for readers: a pointer test and an atomic load, never
    // held while a robot starts, stops or is destroyed.
    mutable std::mutex robotMutex_;
    std::unique_ptr<Robot> robot_;
    std::unique_ptr<LiveSessionOptions> robotOptions_;
};
