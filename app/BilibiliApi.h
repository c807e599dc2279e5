#pragma once

// The window's platform API: the start, the QR login, the robot.
//
// Threads: the QML API runs on the GUI thread, which also serves the
// overlay. Only Init, the start the window awaits, waits there (at most
// kStartWait for the platform); later account steps are an AccountSession's.
// RobotIsRunning, CurrentRun, IsRoomLiving and the robot's properties are also asked from
// the outgoing queue, the welcome thread, timers and the worker pool: they
// never wait on a robot starting or stopping, nor on the platform. The
// robot's and room's signals are always queued, never inside the call that caused them.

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
class RobotRun;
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
    static constexpr const char* kScanAgainNotice = "B站未确认这次登录，请重新扫码";      // after a confirmed scan
    static constexpr const char* kLoggedOutNotice = "B站登录已失效，请切换账号重新登录";  // after the start
    static constexpr const char* kLoginExpiredNotice = "B站登录已失效，请扫码重新登录";   // on the login page
    static constexpr std::chrono::seconds kStartWait{10};   // for the platform, account and room in all
    static constexpr std::chrono::seconds kRetryPause{10};  // from one unanswered lookup's start to the next

    static BilibiliApi* GetInstance();  // made on first use, on the GUI thread; never deleted

    explicit BilibiliApi(QObject* parent = nullptr);
    ~BilibiliApi() override;

    // True when the main page may open: a stored login the platform did not
    // say is logged out (the login page then says the login expired). What
    // the start's wait leaves goes on in a session, whose first notice and
    // join follow as signals.
    Q_INVOKABLE bool Init();
    // loginQRCodeChanged follows, also on failure. Never waits, as the next.
    // A login the platform refused stays said until a scan decides.
    Q_INVOKABLE void RequestLoginQRCode();
    // Asked by the login page every 2.5 s: true once the scan is confirmed and the account set
    // up, and at every ask after; no robot starts, and one that ended by itself is discarded.
    Q_INVOKABLE bool IsLoginSuccess();
    Q_INVOKABLE bool IsLogined();
    // False, starting nothing, when a robot runs (it is stopped and discarded) or the
    // account's own settings are not in place yet; one that ended by itself is replaced.
    Q_INVOKABLE bool RunRobot();
    Q_INVOKABLE void StopRobot();
    Q_INVOKABLE bool RobotIsRunning();
    Q_INVOKABLE bool IsRoomLiving();
    // The robot run going on now (none without one); any thread, never waits.
    std::shared_ptr<RobotRun> CurrentRun() const;

    int giftExpirationTime() const;  // hours, 0 = never
    QString robotStopReason() const;
    bool robotLinked() const;
    void setGiftExpirationTime(int hours);
    QString accountNotice() const { return notice_; }
    QUrl loginQRCode() const { return loginQRCode_; }

    // False, reading and saving nothing, without a logged-in account or
    // while another program's lock keeps the settings row (not waited for).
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
    void JoinFoundRoom();
    // A document applied while a robot runs names another room: it moves there.
    void FollowSettingsRoom();
    std::unique_ptr<Robot> TakeRobot();

    const std::shared_ptr<BiliLogin> login_;
    const std::shared_ptr<BiliRoomInfo> roomInfo_;
    std::shared_ptr<AccountSession> session_;  // GUI thread, as the next four
    QString notice_;
    bool codePending_ = false;  // a login code is being fetched
    std::chrono::milliseconds retryPause_ = kRetryPause;
    QUrl loginQRCode_;

    // Held while the robot is replaced, started or stopped (also by the quit's thread).
    std::mutex controlMutex_;
    // The slot's readers' lock: never held while a robot starts, stops or is destroyed.
    mutable std::mutex robotMutex_;
    std::unique_ptr<Robot> robot_;
    std::unique_ptr<LiveSessionOptions> robotOptions_;
};
