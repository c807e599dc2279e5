#pragma once

// The platform API object of the window: initialises the robot account at
// start-up, logs in by QR code, starts and stops the robot and answers
// whether it runs and whether the room is live.
//
// Threads: the QML API runs on the GUI thread. Init, the start's documented
// wait, blocks it while it asks the platform (at most kStartWait in all) and
// the maker's server; every later account step that waits (a QR login, the
// account's set-up after it, what a start left) is an AccountSession's, on
// the background lane, and tells the GUI thread how far it got
// (accountNotice, IsLoginSuccess). RobotIsRunning and IsRoomLiving are also
// called from the outgoing queue's threads, the welcome thread, timers and
// the worker pool: the robot slot is guarded, and IsRoomLiving never waits
// on any thread: it answers the room's cached live state, whose refresh runs
// on the asynchronous client.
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
    // Why the robot ended by itself, for the window; empty while it runs,
    // after a stop and before any run.
    Q_PROPERTY(QString robotStopReason READ robotStopReason NOTIFY robotRunningChanged)
    // The robot's live connection stands: its auth was accepted. False while
    // it connects, is refused or waits to reconnect, and when no robot runs.
    Q_PROPERTY(bool robotLinked READ robotLinked NOTIFY robotLinkedChanged)
    // What the pages say about the account while it is not ready: a login
    // confirmed whose account answer has not come, the set-up after a login,
    // a platform that could not be reached, a login or a room the platform
    // refused; empty otherwise. GUI thread.
    Q_PROPERTY(QString accountNotice READ accountNotice NOTIFY accountNoticeChanged)
    // Local-file URL of "login.png" with the login QR code last fetched
    // (RequestLoginQRCode); empty before the first and after a failed one.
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
    // The time from one start of a lookup the platform left unanswered to the next.
    static constexpr std::chrono::seconds kRetryPause{10};

    // The process-wide object, created on first use without a parent and
    // never deleted. Start-up creates it on the GUI thread.
    static BilibiliApi* GetInstance();

    explicit BilibiliApi(QObject* parent = nullptr);
    ~BilibiliApi() override;

    // True when the main page may open: a stored login that the platform did
    // not say is logged out. Only a definite "not logged in" answer opens the
    // login page; an account or room answer that did not come within the
    // start's wait (or an error besides) leaves the login standing: the main
    // page opens saying the platform is out of reach, the rest of the start
    // goes on in an AccountSession, and the chosen room is joined when it
    // is live once the answers came. A room the platform refused to look up
    // is said and not asked again.
    Q_INVOKABLE bool Init();
    // Asks the platform for a new login QR code on the background lane and
    // draws it into "login.png"; loginQRCodeChanged comes once it is done,
    // also when it failed or the URL stayed the same (the picture is new).
    // A request while one is out is answered by that one. Never waits.
    Q_INVOKABLE void RequestLoginQRCode();
    // The QR login's answer: true once a poll found the login confirmed, the
    // account answer named the new cookie's account and the account was set
    // up as Init would (settings, room owner, room, tables; the robot is not
    // started). The login page asks every 2.5 s on the GUI thread, which
    // also serves the overlay: the scan's AccountSession polls once per ask
    // and runs the rest on the background lane, and a finished one is
    // answered at the next ask. A set-up overtaken (a new code asked for, the
    // object gone) applies nothing when its document was not applied yet, and
    // never opens the main page. From the confirmed scan until the answer,
    // accountNotice says what the login waits for.
    Q_INVOKABLE bool IsLoginSuccess();
    Q_INVOKABLE bool IsLogined();
    // False when a robot existed: it is discarded (stopped first if running);
    // also false, starting nothing, while the account's settings are not in
    // place (its answer or its set-up is still awaited, or the platform said
    // it is logged out). GUI thread.
    Q_INVOKABLE bool RunRobot();
    Q_INVOKABLE void StopRobot();
    Q_INVOKABLE bool RobotIsRunning();
    Q_INVOKABLE bool IsRoomLiving();

    int giftExpirationTime() const;  // hours, 0 = never
    QString robotStopReason() const;
    bool robotLinked() const;
    void setGiftExpirationTime(int hours);
    QString accountNotice() const;
    QUrl loginQRCode() const { return loginQRCode_; }

    // Finds and applies the robot account's settings document; false when
    // there is no logged-in account (nothing is read, migrated or saved) or
    // the document could not be applied.
    bool LoadConfig();

    // The login picture: one pixel per module, no quiet zone, dark modules
    // opaque white and light ones opaque black.
    static QImage DrawLoginQRCode(const QRcode& code);

    // Session settings of the robots made from now on (tests shorten limits).
    void SetRobotOptions(const LiveSessionOptions& options);
    // The time between the starts of two lookups the platform left
    // unanswered (tests shorten it); for the sessions begun from now on.
    void SetRetryPause(std::chrono::milliseconds pause) { retryPause_ = pause; }

signals:
    void giftExpirationTimeChanged();
    void robotRunningChanged();
    // Queued to the GUI thread after each change of the robot's link.
    void robotLinkedChanged();
    void roomLivingChanged();
    void accountNoticeChanged();
    void loginQRCodeChanged();

private:
    friend class AccountSession;

    // Queues robotRunningChanged; any thread.
    void AnnounceRunningChange();
    // The set-up after the account's settings: the room they name, its
    // history and picture tables. Waits on the database: the start or the lane.
    static void FinishAccountSetUp(BiliRoomInfo& roomInfo);
    // Ends the session so far and begins the next one. GUI thread.
    AccountSession& BeginSession(bool afterScan);
    // A new login code drawn into "login.png"; empty on failure. Waits for
    // the platform: background lane.
    static QUrl FetchLoginQRCode(BiliLogin& login);
    // What the sessions tell, on the GUI thread: the notice,
    void SetNotice(const QString& text);
    // a login code fetched,
    void ShowLoginCode(const QUrl& code);
    // a definite "not logged in" (after a scan: a new scan is asked for),
    void LoginRefused(bool afterScan);
    // and the chosen live room found live: the robot starts unless one
    // exists (the user started it meanwhile).
    void JoinFoundRoom();
    // A robot that ended by itself no longer shows why: it belonged to the
    // account logged in before. GUI thread.
    void ForgetEndedRobot();
    // After the store applied a document while a robot runs (the maker's
    // copy that took over provisional settings, a document loaded by hand):
    // when it names another room, the robot of the old room stops and the
    // new room is set up, looked up and joined as after a load. GUI thread.
    void FollowSettingsRoom();
    bool HasRobot() const;

    const std::shared_ptr<BiliLogin> login_;
    const std::shared_ptr<BiliRoomInfo> roomInfo_;
    // GUI thread: the login or start being set up, what it says, whether its
    // login is ready for IsLoginSuccess, and the login code.
    std::shared_ptr<AccountSession> session_;
    QString notice_;
    bool loginReady_ = false;
    bool codePending_ = false;  // a login code is being fetched
    std::chrono::milliseconds retryPause_ = kRetryPause;
    QUrl loginQRCode_;

    // Serialises RunRobot and StopRobot; held while a robot stops.
    std::mutex controlMutex_;
    // Guards the robot slot only: readers hold it for a pointer test and an
    // atomic load, never while a robot starts, stops or is destroyed.
    mutable std::mutex robotMutex_;
    std::unique_ptr<Robot> robot_;
    bool endedRobotForgotten_ = false;  // the ended robot_ is the previous account's
    std::unique_ptr<LiveSessionOptions> robotOptions_;
};
