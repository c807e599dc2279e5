#include "BilibiliApi.h"

#include "AppThread.h"
#include "BiliLogin.h"
#include "BiliRequestHeader.h"
#include "BiliRoomInfo.h"
#include "BilibiliConfigLoader.h"
#include "Config.h"
#include "DanmakuModel.h"
#include "DataBase.h"
#include "GiftDisplayServer.h"
#include "Logger.h"
#include "MessageDeque.h"
#include "OwnerOnlyFile.h"
#include "PoolWaitCheck.h"
#include "ResourceDatabase.h"
#include "Robot.h"
#include "SettingsPersistence.h"
#include "SettingsSync.h"
#include "SharedThreadPool.h"

#include <QDir>
#include <QImage>
#include <QTimer>

#include <boost/asio/post.hpp>

#include <filesystem>
#include <functional>
#include <limits>

namespace {

constexpr const char* kLoginPictureName = "login.png";

// The history tables of the room Config names now; the database may fail to
// open (it throws then), which is logged like any other table failure.
void CreateHistoryTables()
{
    try {
        DataBase::GetInstance().CreateTables();
    } catch (const std::exception& e) {
        LOG_ERROR("Failed to open the history database: {}", e.what());
    }
}

void CreatePictureTables()
{
    try {
        ResourceDatabase::GetInstance().CreateTables();
    } catch (const std::exception& e) {
        LOG_ERROR("Failed to open the picture database: {}", e.what());
    }
}

}  // namespace

// The login's steps (on the background lane; a document's apply on the
// settings thread) and the object they report to.
struct BilibiliApi::AccountWork {
    enum Stage : int { Scanning, AwaitingAccount, SettingUp, Ready };

    std::atomic<int> stage{Scanning};
    std::atomic<bool> pollPending{false};
    std::atomic<bool> codePending{false};  // a login code is being fetched
    // Counts logins, confirmed or begun (the login page asking for a code): a
    // room-owner retry of an earlier one stops.
    std::atomic<int> login{0};
    std::atomic<std::int64_t> retryPauseMs{
        std::chrono::duration_cast<std::chrono::milliseconds>(kRoomOwnerRetryPause).count()};

    mutable std::mutex mutex;      // guards owner and notice
    BilibiliApi* owner = nullptr;  // null once the object is destroyed
    QString notice;

    QString Notice() const
    {
        std::lock_guard lock(mutex);
        return notice;
    }

    void SetNotice(const QString& text)
    {
        std::lock_guard lock(mutex);
        if (notice == text) return;
        notice = text;
        if (owner) QMetaObject::invokeMethod(owner, &BilibiliApi::accountNoticeChanged, Qt::QueuedConnection);
    }

    // Login `loginNumber` is the latest (the login page asked for no code
    // since) and its object still lives.
    bool StillCurrent(int loginNumber) const
    {
        std::lock_guard lock(mutex);
        return owner != nullptr && login == loginNumber;
    }

    // An overtaken set-up ends: the page goes on scanning.
    void DropSetUp()
    {
        int settingUp = SettingUp;
        if (stage.compare_exchange_strong(settingUp, Scanning) && Notice() == QString::fromUtf8(kSettingUpNotice))
            SetNotice({});
    }

    // Runs `call` on the object's thread, dropped when the object is gone first.
    void OnOwner(std::function<void(BilibiliApi&)> call)
    {
        std::lock_guard lock(mutex);
        if (!owner) return;
        QMetaObject::invokeMethod(
            owner, [api = owner, call = std::move(call)] { call(*api); }, Qt::QueuedConnection);
    }
};

BilibiliApi* BilibiliApi::GetInstance()
{
    static BilibiliApi* instance = OnAppThread(new BilibiliApi());
    return instance;
}

BilibiliApi::BilibiliApi(QObject* parent)
    : QObject(parent),
      login_(MakeBiliLogin()),
      work_(std::make_shared<AccountWork>()),
      roomInfo_(std::make_shared<BiliRoomInfo>(Config::GetInstance().GetRoomId())),
      robotOptions_(std::make_unique<LiveSessionOptions>())
{
    work_->owner = this;
    // From the worker pool; queued, so dropped with this object.
    roomInfo_->SetOnLiveState(
        [this](bool) { QMetaObject::invokeMethod(this, &BilibiliApi::roomLivingChanged, Qt::QueuedConnection); });
}

// Destroying the robot stops it first when it still runs. The room object
// and the login's steps may outlive this one: they stop calling here.
BilibiliApi::~BilibiliApi()
{
    roomInfo_->SetOnLiveState(nullptr);
    std::lock_guard lock(work_->mutex);
    work_->owner = nullptr;
}

void BilibiliApi::SetRobotOptions(const LiveSessionOptions& options)
{
    std::lock_guard control(controlMutex_);
    robotOptions_ = std::make_unique<LiveSessionOptions>(options);
}

void BilibiliApi::SetRoomOwnerRetryPause(std::chrono::milliseconds pause) { work_->retryPauseMs = pause.count(); }

QString BilibiliApi::accountNotice() const { return work_->Notice(); }

// ---- start-up and login ----

bool BilibiliApi::Init()
{
    // The start's own wait: the window shows no page until it returns.
    const PoolWaitCheck::GuiWaitAllowed startWait;
    // Also makes the outgoing queue: its send thread and thanks timer start here.
    MessageDeque::GetInstance().InitTimedDanmukus();

    const std::string cookieFile = Config::GetCookieFilePath();
    std::error_code error;
    if (!std::filesystem::exists(cookieFile, error)) return false;

    if (!BiliRequestHeader::GetInstance().LoadCookie(cookieFile)) {
        LOG_ERROR("Failed to load cookie");
        return false;
    }
    BiliLogin::AdoptHeldCookie();
    if (!Config::GetInstance().LoadUID()) {
        LOG_ERROR("Failed to load UID");
        return false;
    }
    CreateHistoryTables();
    SetUp result = SetUp::Done;
    {
        // The code's registration and the set-up need the same room owner.
        const BilibiliConfigLoader::OnceScope once;
        LoadConfig();
        result = FinishAccountSetUp(*roomInfo_);
    }
    switch (result) {
    case SetUp::NotLoggedIn: return false;
    case SetUp::OwnerUnknown:
        // The login stands; the platform could not be reached.
        RetryRoomOwner(true, work_->login);
        return true;
    case SetUp::Done: break;
    }
    // Unasked, the robot joins only a room somebody chose: never the
    // built-in default, which may be a stranger's room.
    if (!Config::GetInstance().IsRoomIdChosen()) {
        LOG_INFO("No live room chosen yet: the robot starts when the user connects");
    } else if (roomInfo_->IsLiving()) {
        RunRobot();
    }
    return true;
}

BilibiliApi::SetUp BilibiliApi::FinishAccountSetUp(BiliRoomInfo& roomInfo)
{
    auto& config = Config::GetInstance();
    if (!config.IsLogined()) {
        LOG_ERROR("Not logged in, please login first");
        return SetUp::NotLoggedIn;
    }
    // A failed lookup is a platform out of reach, never a login gone.
    const bool ownerKnown = config.LoadLiveAnchorUID();
    if (!ownerKnown) LOG_ERROR("Failed to load LiveAnchorUID");
    // The settings may have changed the room.
    roomInfo.SetRoomId(config.GetRoomId());
    CreateHistoryTables();
    CreatePictureTables();
    return ownerKnown ? SetUp::Done : SetUp::OwnerUnknown;
}

void BilibiliApi::RetryRoomOwner(bool join, int login)
{
    // Another login (or the login page opened for one) looks its own room owner up.
    if (work_->login != login) return;
    work_->SetNotice(QString::fromUtf8(kUnreachableNotice));
    QTimer::singleShot(std::chrono::milliseconds(work_->retryPauseMs.load()), this,
                       [work = work_, roomInfo = roomInfo_, join, login] {
                           boost::asio::post(GetBackgroundLane(), [work, roomInfo, join, login] {
                               auto& config = Config::GetInstance();
                               if (work->login != login || !config.IsLogined()) return;
                               const bool found = config.LoadLiveAnchorUID();
                               // The lookup may have outlasted this login.
                               if (work->login != login) return;
                               if (!found) {
                                   LOG_WARNING("The room owner could not be looked up: trying again");
                                   RetryRoomOwnerLater(work, join, login);
                                   return;
                               }
                               LOG_INFO("The platform answers again: the room owner is known");
                               roomInfo->SetRoomId(config.GetRoomId());
                               work->SetNotice({});
                               if (join && config.IsRoomIdChosen() && roomInfo->IsLiving())
                                   work->OnOwner([login](BilibiliApi& api) { api.JoinFoundRoom(login); });
                           });
                       });
}

void BilibiliApi::RetryRoomOwnerLater(const std::shared_ptr<AccountWork>& work, bool join, int login)
{
    work->OnOwner([join, login](BilibiliApi& api) { api.RetryRoomOwner(join, login); });
}

void BilibiliApi::EndRoomOwnerRetry()
{
    ++work_->login;
    if (work_->Notice() == QString::fromUtf8(kUnreachableNotice)) work_->SetNotice({});
}

void BilibiliApi::JoinFoundRoom(int login)
{
    // The user connected meanwhile, or went to log in again.
    if (HasRobot() || work_->login != login) return;
    RunRobot();
}

namespace {

// A document stored, downloaded or migrated under uid 0 would belong to
// nobody, and the legacy file would be used up before the real login.
bool HasAccount()
{
    if (Config::GetInstance().GetRobotUID() != 0) return true;
    LOG_WARNING("No logged-in account: the settings document is not loaded");
    return false;
}

}  // namespace

bool BilibiliApi::LoadConfig() { return HasAccount() && Config::GetInstance().LoadSettings(); }

void BilibiliApi::RunLoginStep(const std::shared_ptr<AccountWork>& work, const std::function<bool()>& step)
{
    bool goesOn = false;
    try {
        goesOn = step();
    } catch (const std::exception& e) {
        LOG_ERROR("QR login step failed: {}", e.what());
        int settingUp = AccountWork::SettingUp;
        work->stage.compare_exchange_strong(settingUp, AccountWork::Scanning);
    }
    // The next ask polls again once this login's steps have ended.
    if (!goesOn) work->pollPending = false;
}

bool BilibiliApi::LoginStep(const std::shared_ptr<AccountWork>& work, BiliLogin& login,
                            const std::shared_ptr<BiliRoomInfo>& roomInfo)
{
    auto& config = Config::GetInstance();
    bool accountKnown = false;
    if (work->stage == AccountWork::AwaitingAccount) {
        // The late answer may have come meanwhile; else it is asked again.
        accountKnown = config.IsLogined() || (config.LoadUID() && config.IsLogined());
    } else {
        accountKnown = login.GetLoginInfo();
        if (!accountKnown && login.CookieStored()) {
            LOG_WARNING("The login is confirmed but the platform has not named its account yet: waiting for it");
            work->stage = AccountWork::AwaitingAccount;
            work->SetNotice(QString::fromUtf8(kAwaitingAccountNotice));
        }
    }
    if (!accountKnown) return false;

    // This login's number: a later login or the login page ends its retries
    // and drops its set-up.
    const int loginNumber = ++work->login;
    work->stage = AccountWork::SettingUp;
    work->SetNotice(QString::fromUtf8(kSettingUpNotice));
    // Read here (the row, the maker's copy); applied on the settings thread,
    // where the window's list models read the lists by row.
    std::shared_ptr<const LoadedSettings> read;
    if (HasAccount()) read = std::make_shared<const LoadedSettings>(Config::GetInstance().ReadSettings());
    SettingsSync::OnSettingsThread([work, roomInfo, loginNumber, read] {
        RunLoginStep(work, [&] { return ApplyAccountSettings(work, roomInfo, loginNumber, read.get()); });
    });
    return true;
}

bool BilibiliApi::ApplyAccountSettings(const std::shared_ptr<AccountWork>& work,
                                       const std::shared_ptr<BiliRoomInfo>& roomInfo, int loginNumber,
                                       const LoadedSettings* read)
{
    auto& config = Config::GetInstance();
    // Another account logged in meanwhile: this login's document is stale.
    if (!work->StillCurrent(loginNumber) || (read && read->uid != config.GetRobotUID())) {
        LOG_INFO("The login was overtaken while its account was set up: its settings are not applied");
        work->DropSetUp();
        return false;
    }
    // The models reset around the apply, in place.
    if (read) config.ApplySettings(*read);
    // The room owner and the tables follow the document's room, off this thread.
    boost::asio::post(GetBackgroundLane(), [work, roomInfo, loginNumber] {
        RunLoginStep(work, [&] {
            FinishLoginSetUp(work, *roomInfo, loginNumber);
            return false;
        });
    });
    return true;
}

void BilibiliApi::FinishLoginSetUp(const std::shared_ptr<AccountWork>& work, BiliRoomInfo& roomInfo, int loginNumber)
{
    SetUp result = SetUp::Done;
    if (work->StillCurrent(loginNumber)) {
        // The code's registration that the apply started (on another thread
        // of the lane) takes this lookup's answer while it is out.
        const BilibiliConfigLoader::OnceScope once;
        result = FinishAccountSetUp(roomInfo);
    }
    // Overtaken before or during the lookups: the page stays for the next
    // scan, and no retry runs for this login.
    if (!work->StillCurrent(loginNumber)) {
        LOG_INFO("The login was overtaken while its account was set up: the login page stays");
        work->DropSetUp();
        return;
    }
    if (result == SetUp::NotLoggedIn) {
        work->stage = AccountWork::Scanning;
        work->SetNotice({});
        return;
    }
    if (result == SetUp::OwnerUnknown)
        RetryRoomOwnerLater(work, false, loginNumber);
    else
        work->SetNotice({});
    work->stage = AccountWork::Ready;
}

QImage BilibiliApi::DrawLoginQRCode(const QRcode& code)
{
    const int width = code.width;
    QImage image(width, width, QImage::Format_ARGB32);
    for (int y = 0; y < width; ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < width; ++x) {
            const bool dark = (code.data[y * width + x] & 1) != 0;
            line[x] = dark ? 0xFFFFFFFFu : 0xFF000000u;
        }
    }
    return image;
}

QUrl BilibiliApi::FetchLoginQRCode(BiliLogin& login)
{
    std::unique_ptr<QRcode, decltype(&QRcode_free)> code(login.GetLoginQRCode(), &QRcode_free);
    if (!code) {
        LOG_ERROR("Failed to get login QRCode image");
        return {};
    }
    if (code->width <= 0) return {};

    const QImage image = DrawLoginQRCode(*code);
    const QString path = QDir::current().absoluteFilePath(QString::fromLatin1(kLoginPictureName));
    OwnerOnlyFile::Prepare(path.toStdString());  // it carries the login key
    if (!image.save(path, "PNG")) {
        LOG_ERROR("Failed to save QRCode image to {}", path.toStdString());
        return {};
    }
    return QUrl::fromLocalFile(path);
}

void BilibiliApi::RequestLoginQRCode()
{
    // A new code: a new scan decides, not the answer awaited for the last one.
    int awaiting = AccountWork::AwaitingAccount;
    if (work_->stage.compare_exchange_strong(awaiting, AccountWork::Scanning)) work_->SetNotice({});
    // The login page is open: the account held so far is being replaced.
    EndRoomOwnerRetry();
    if (work_->codePending.exchange(true)) return;
    boost::asio::post(GetBackgroundLane(), [work = work_, login = login_] {
        QUrl url;
        try {
            url = FetchLoginQRCode(*login);
        } catch (const std::exception& e) {
            LOG_ERROR("Failed to get login QRCode image: {}", e.what());
        }
        work->codePending = false;
        work->OnOwner([url](BilibiliApi& api) {
            api.loginQRCode_ = url;
            emit api.loginQRCodeChanged();
        });
    });
}

bool BilibiliApi::IsLoginSuccess()
{
    int ready = AccountWork::Ready;
    if (work_->stage.compare_exchange_strong(ready, AccountWork::Scanning)) {
        ForgetEndedRobot();
        return true;
    }
    if (!work_->pollPending.exchange(true)) {
        boost::asio::post(GetBackgroundLane(), [work = work_, login = login_, roomInfo = roomInfo_] {
            RunLoginStep(work, [&] { return LoginStep(work, *login, roomInfo); });
        });
    }
    return false;
}

bool BilibiliApi::IsLogined() { return Config::GetInstance().IsLogined(); }

// ---- the robot ----

bool BilibiliApi::HasRobot() const
{
    std::lock_guard lock(robotMutex_);
    return robot_ != nullptr;
}

bool BilibiliApi::RunRobot()
{
    std::lock_guard control(controlMutex_);
    std::unique_ptr<Robot> previous;
    {
        std::lock_guard lock(robotMutex_);
        previous = std::move(robot_);
    }
    if (previous && previous->IsRunning()) {
        LOG_WARNING("Robot is already running");
        previous.reset();  // stops it
        AnnounceRunningChange();
        return false;
    }
    if (previous) {
        // It ended by itself (gave up reconnecting, or its session closed):
        // discarded, and a new one starts right away.
        LOG_INFO("The previous robot has ended; starting a new one");
        previous.reset();
    }

    CreateHistoryTables();
    Robot* started = nullptr;
    {
        // The robot outlives no BilibiliApi: destroying it joins its thread.
        auto fresh = std::make_unique<Robot>(
            *robotOptions_, [this] { AnnounceRunningChange(); },
            [this] { QMetaObject::invokeMethod(this, &BilibiliApi::robotLinkedChanged, Qt::QueuedConnection); });
        started = fresh.get();
        std::lock_guard lock(robotMutex_);
        robot_ = std::move(fresh);
        endedRobotForgotten_ = false;
    }
    // Only this function and StopRobot replace the robot, both under the
    // control lock: `started` stays valid here.
    started->Run();
    roomInfo_->SetRoomId(Config::GetInstance().GetRoomId());
    // Not waited for: the GUI thread also serves the overlay. The answer
    // reloads the gift catalogue and announces roomLivingChanged.
    roomInfo_->Refresh();
    LOG_INFO("Robot started successfully");
    AnnounceRunningChange();
    return true;
}

void BilibiliApi::StopRobot()
{
    std::lock_guard control(controlMutex_);
    Robot* current = nullptr;
    bool running = false;
    {
        std::lock_guard lock(robotMutex_);
        current = robot_.get();
        running = current != nullptr && current->IsRunning();
    }
    if (current == nullptr) {
        LOG_ERROR("Robot is not initialized");
        return;
    }
    if (!running) {
        LOG_WARNING("Robot is not running");
        return;
    }
    // Stopped in place: readers meanwhile see a robot that is not running.
    current->Stop();
    std::unique_ptr<Robot> stopped;
    {
        std::lock_guard lock(robotMutex_);
        stopped = std::move(robot_);
    }
    stopped.reset();
    DanmakuModel::Instance()->clearMessages();
    LOG_INFO("Robot stopped successfully");
    AnnounceRunningChange();
}

void BilibiliApi::ForgetEndedRobot()
{
    {
        std::lock_guard lock(robotMutex_);
        if (!robot_ || robot_->IsRunning()) return;
        // Kept until the next run replaces it; only the window stops
        // showing it.
        endedRobotForgotten_ = true;
    }
    AnnounceRunningChange();
}

void BilibiliApi::AnnounceRunningChange()
{
    // Dropped with the object when it is destroyed before the event runs.
    QMetaObject::invokeMethod(this, &BilibiliApi::robotRunningChanged, Qt::QueuedConnection);
}

bool BilibiliApi::RobotIsRunning()
{
    {
        std::lock_guard lock(robotMutex_);
        if (robot_) return robot_->IsRunning();
    }
    LOG_ERROR("Robot is not initialized");
    return false;
}

namespace {

// What the window says about a robot that ended by itself.
QString StopReasonText(const LiveSessionEnd& end)
{
    using Kind = LiveSessionEnd::Kind;
    const QString code = end.code != 0 ? QStringLiteral("（%1）").arg(end.code) : QString();
    switch (end.kind) {
    case Kind::Stopped: return {};
    case Kind::NoServerList: return QStringLiteral("无法获取弹幕服务器，已停止");
    case Kind::AuthRefused: return QStringLiteral("弹幕服务器拒绝了认证%1，已停止重连").arg(code);
    case Kind::ClosedByServer: return QStringLiteral("弹幕服务器多次断开连接%1，已停止重连").arg(code);
    case Kind::Unreachable: return QStringLiteral("无法连接弹幕服务器，已停止重连");
    case Kind::Unanswered: return QStringLiteral("弹幕服务器没有应答，已停止重连");
    }
    return {};
}

}  // namespace

QString BilibiliApi::robotStopReason() const
{
    std::lock_guard lock(robotMutex_);
    if (!robot_ || robot_->IsRunning() || endedRobotForgotten_) return {};
    return StopReasonText(robot_->EndReason());
}

bool BilibiliApi::robotLinked() const
{
    std::lock_guard lock(robotMutex_);
    return robot_ && robot_->IsLinked();
}

bool BilibiliApi::IsRoomLiving()
{
    if (!HasRobot()) {
        LOG_ERROR("Robot is not initialized");
        return false;
    }
    // Asked by timed danmaku on the worker pool, by the welcome thread and
    // by the window's timers: none of them may wait for the platform.
    return roomInfo_->LivingFromCache();
}

// ---- gift expiration ----

int BilibiliApi::giftExpirationTime() const
{
    const auto hours = Config::GetInstance().GetGiftExpirationTime();
    return hours > static_cast<std::uint32_t>(std::numeric_limits<int>::max()) ? std::numeric_limits<int>::max()
                                                                               : static_cast<int>(hours);
}

void BilibiliApi::setGiftExpirationTime(int hours)
{
    if (hours < 0) {
        LOG_WARNING("Gift expiration time cannot be negative: {}", hours);
        return;
    }
    const auto value = static_cast<std::uint32_t>(hours);
    if (value == Config::GetInstance().GetGiftExpirationTime()) return;
    Config::GetInstance().SetGiftExpirationTime(value);
    GiftDisplayServer::Instance().BroadcastGiftExpirationTime(value);
    emit giftExpirationTimeChanged();
}
