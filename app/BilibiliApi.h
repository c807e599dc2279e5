#pragma once

// The platform API object of the window: initialises the robot account at
// start-up, logs in by QR code, starts and stops the robot and answers
// whether it runs and whether the room is live.
//
// Threads: the QML API runs on the GUI thread. Init, the start's documented
// wait, blocks it while it asks the platform and the maker's server; every
// later account step that waits (the QR login's poll, the account's set-up
// after it, the room owner's retries) runs on the background lane, and the
// GUI thread only reads how far it got (accountNotice, IsLoginSuccess). The
// one step of a set-up on the GUI thread is the apply of the account's
// settings document, read on the lane: the window's list models read the
// settings store's lists there by row and reset around it. RobotIsRunning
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
#include <QString>
#include <QUrl>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>

#include <qrencode.h>

class BiliLogin;
class BiliRoomInfo;
class QImage;
class Robot;
struct LiveSessionOptions;
struct LoadedSettings;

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
    // a platform that could not be reached; empty otherwise.
    Q_PROPERTY(QString accountNotice READ accountNotice NOTIFY accountNoticeChanged)
    // Local-file URL of "login.png" with the login QR code last fetched
    // (RequestLoginQRCode); empty before the first and after a failed one.
    Q_PROPERTY(QUrl loginQRCode READ loginQRCode NOTIFY loginQRCodeChanged)
public:
    static constexpr const char* kAwaitingAccountNotice = "登录已确认，正在等待B站返回账号信息…";
    static constexpr const char* kSettingUpNotice = "登录成功，正在设置账号…";
    static constexpr const char* kUnreachableNotice = "无法连接到B站，正在重试…";
    // The pause between two room-owner lookups after a failed one.
    static constexpr std::chrono::seconds kRoomOwnerRetryPause{10};

    // The process-wide object, created on first use without a parent and
    // never deleted. Start-up creates it on the GUI thread.
    static BilibiliApi* GetInstance();

    explicit BilibiliApi(QObject* parent = nullptr);
    ~BilibiliApi() override;

    // True when the main page may open: the stored login's account answer
    // named the cookie's account. A room owner that could not be looked up
    // (the platform not reached) does not end the login: the main page
    // opens saying so, the lookup is tried again every pause, and once it
    // succeeds the chosen room is joined when it is live.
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
    // also serves the overlay: the poll, the account's answer and the set-up
    // run on the background lane (one login's steps at a time; only the
    // settings document's apply comes to the GUI thread), and a finished one
    // is answered at the next ask. A set-up overtaken (a new code asked for, the
    // object gone) applies nothing when its document was not applied yet, and
    // never opens the main page. Until the account answer came right the login
    // does not count and accountNotice says so; the step is asked again at every
    // ask.
    Q_INVOKABLE bool IsLoginSuccess();
    Q_INVOKABLE bool IsLogined();
    // False when a robot existed: it is discarded (stopped first if running).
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
    // The pause between room-owner lookups after a failed one (tests shorten it).
    void SetRoomOwnerRetryPause(std::chrono::milliseconds pause);

signals:
    void giftExpirationTimeChanged();
    void robotRunningChanged();
    // Queued to the GUI thread after each change of the robot's link.
    void robotLinkedChanged();
    void roomLivingChanged();
    void accountNoticeChanged();
    void loginQRCodeChanged();

private:
    struct AccountWork;
    enum class SetUp { Done, NotLoggedIn, OwnerUnknown };

    // Queues robotRunningChanged; any thread.
    void AnnounceRunningChange();
    // What Init does after the login check, also run after a QR login (on
    // the background lane then).
    static SetUp FinishAccountSetUp(BiliRoomInfo& roomInfo);
    // The QR login's steps; each returns true when it handed the login on
    // to the next one. The poll, the account answer and the read of the
    // account's document on the background lane:
    static bool LoginStep(const std::shared_ptr<AccountWork>& work, BiliLogin& login,
                          const std::shared_ptr<BiliRoomInfo>& roomInfo);
    // the document's apply on the settings thread (the window's), unless
    // login `loginNumber` was overtaken meanwhile (`read` is null without an
    // account);
    static bool ApplyAccountSettings(const std::shared_ptr<AccountWork>& work,
                                     const std::shared_ptr<BiliRoomInfo>& roomInfo, int loginNumber,
                                     const LoadedSettings* read);
    // and the rest of the set-up on the background lane, which ends the
    // login without Ready when it was overtaken before or during it.
    static void FinishLoginSetUp(const std::shared_ptr<AccountWork>& work, BiliRoomInfo& roomInfo, int loginNumber);
    // Runs one of them; a failed one ends the set-up, and the last one lets
    // the next ask poll again.
    static void RunLoginStep(const std::shared_ptr<AccountWork>& work, const std::function<bool()>& step);
    // Looks the room owner up again after the pause, on the background lane,
    // until it succeeds; `join` then starts the robot when the chosen room
    // is live. Ends when another login (counted in AccountWork::login)
    // begins. GUI thread.
    void RetryRoomOwner(bool join, int login);
    static void RetryRoomOwnerLater(const std::shared_ptr<AccountWork>& work, bool join, int login);
    // Ends the retries of the account held so far and their notice. GUI thread.
    void EndRoomOwnerRetry();
    // Starts the robot unless one exists (the user started it meanwhile) or
    // another login began. GUI thread.
    void JoinFoundRoom(int login);
    // A new login code drawn into "login.png"; empty on failure. Waits for
    // the platform: background lane.
    static QUrl FetchLoginQRCode(BiliLogin& login);
    // A robot that ended by itself no longer shows why: it belonged to the
    // account logged in before. GUI thread.
    void ForgetEndedRobot();
    bool HasRobot() const;

    const std::shared_ptr<BiliLogin> login_;
    // Shared with the tasks on the background lane, which may outlive a
    // test's object.
    const std::shared_ptr<AccountWork> work_;
    const std::shared_ptr<BiliRoomInfo> roomInfo_;
    QUrl loginQRCode_;  // GUI thread

    // Serialises RunRobot and StopRobot; held while a robot stops.
    std::mutex controlMutex_;
    // Guards the robot slot only: readers hold it for a pointer test and an
    // atomic load, never while a robot starts, stops or is destroyed.
    mutable std::mutex robotMutex_;
    std::unique_ptr<Robot> robot_;
    bool endedRobotForgotten_ = false;  // the ended robot_ is the previous account's
    std::unique_ptr<LiveSessionOptions> robotOptions_;
};
