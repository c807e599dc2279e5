#include "BilibiliApi.h"

#include "AccountSession.h"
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
#include "SettingsReloadNotice.h"

#include <QDir>
#include <QImage>

#include <algorithm>
#include <filesystem>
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

BilibiliApi* BilibiliApi::GetInstance()
{
    static BilibiliApi* instance = OnAppThread(new BilibiliApi());
    return instance;
}

BilibiliApi::BilibiliApi(QObject* parent)
    : QObject(parent),
      login_(MakeBiliLogin()),
      roomInfo_(std::make_shared<BiliRoomInfo>(Config::GetInstance().GetRoomId())),
      robotOptions_(std::make_unique<LiveSessionOptions>())
{
    // One room reply names the owner and carries the live state.
    BilibiliConfigLoader::SetRoomReplyHook(
        [room = std::weak_ptr<BiliRoomInfo>(roomInfo_)](std::uint64_t id, const std::optional<std::string>& body,
                                                        bool ownerNamed) {
            if (const auto state = room.lock()) state->OnRoomInfoResponse(id, body, ownerNamed);
        });
    // From the worker pool; queued, so dropped with this object. An owner
    // reply the start stopped waiting for may be the one a session waits
    // for; a refresh of the live state names no owner and answers nothing.
    roomInfo_->SetOnLiveState([this](bool, bool ownerNamed) {
        QMetaObject::invokeMethod(this, &BilibiliApi::roomLivingChanged, Qt::QueuedConnection);
        if (!ownerNamed) return;
        QMetaObject::invokeMethod(
            this,
            [this] {
                if (session_) session_->RoomAnswered();
            },
            Qt::QueuedConnection);
    });
    // Queued: runs once the apply has returned.
    connect(&SettingsReloadNotice::Instance(), &SettingsReloadNotice::reloaded, this, &BilibiliApi::FollowSettingsRoom,
            Qt::QueuedConnection);
}

// Destroying the robot stops it first when it still runs. The room object
// and the session's steps may outlive this one: they stop calling here.
BilibiliApi::~BilibiliApi()
{
    roomInfo_->SetOnLiveState(nullptr);
    if (session_) session_->Cancel();
}

void BilibiliApi::SetRobotOptions(const LiveSessionOptions& options)
{
    std::lock_guard control(controlMutex_);
    robotOptions_ = std::make_unique<LiveSessionOptions>(options);
}

QString BilibiliApi::accountNotice() const { return notice_; }

void BilibiliApi::SetNotice(const QString& text)
{
    if (notice_ == text) return;
    notice_ = text;
    emit accountNoticeChanged();
}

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
    // The platform's two answers share the start's wait.
    const auto started = std::chrono::steady_clock::now();
    const auto waitLeft = [started] {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(started + kStartWait -
                                                                                std::chrono::steady_clock::now());
        return std::clamp(left, std::chrono::milliseconds(0), BilibiliConfigLoader::WaitLimit());
    };
    const LookupAnswer account = BilibiliConfigLoader::LookupAccount(waitLeft());
    if (account.kind == LookupAnswer::Kind::NotLoggedIn) {
        LOG_ERROR("Failed to load UID");
        return false;
    }
    if (account.kind != LookupAnswer::Kind::Taken) {
        // Only the platform's "not logged in" ends a login.
        LOG_WARNING("The platform has not answered for the stored login: the login stands, asked again");
        SetNotice(QString::fromUtf8(kUnreachableNotice));
        BeginSession(false).Start(AccountSession::Step::Account, started + retryPause_);
        return true;
    }
    CreateHistoryTables();
    LoadConfig();
    FinishAccountSetUp(*roomInfo_);
    // The code's registration that the settings started (on the lane) takes
    // this lookup's answer while it is out, and the other way round.
    const auto roomAsked = std::chrono::steady_clock::now();
    const LookupAnswer room = AccountSession::LookUpRoom(*roomInfo_, waitLeft());
    switch (room.kind) {
    case LookupAnswer::Kind::Taken: break;
    case LookupAnswer::Kind::NoAnswer:
        // The login stands; the platform could not be reached in time.
        SetNotice(QString::fromUtf8(kUnreachableNotice));
        BeginSession(false).Start(AccountSession::Step::Room, roomAsked + retryPause_);
        return true;
    default: SetNotice(AccountSession::RoomErrorText(room)); return true;
    }
    // Unasked, the robot joins only a room somebody chose: never the
    // built-in default, which may be a stranger's room. The room reply
    // carried the live state: the start asks no second time.
    if (!Config::GetInstance().IsRoomIdChosen()) {
        LOG_INFO("No live room chosen yet: the robot starts when the user connects");
    } else if (roomInfo_->LivingFromCache()) {
        RunRobot();
    }
    return true;
}

void BilibiliApi::FinishAccountSetUp(BiliRoomInfo& roomInfo)
{
    // The settings may have changed the room.
    roomInfo.SetRoomId(Config::GetInstance().GetRoomId());
    CreateHistoryTables();
    CreatePictureTables();
}

AccountSession& BilibiliApi::BeginSession(bool afterScan)
{
    if (session_) session_->Cancel();
    loginReady_ = false;
    session_ =
        std::make_shared<AccountSession>(*this, login_, roomInfo_, AccountSession::Options{afterScan, retryPause_});
    return *session_;
}

void BilibiliApi::JoinFoundRoom()
{
    // The user connected meanwhile.
    if (!HasRobot()) RunRobot();
}

void BilibiliApi::FollowSettingsRoom()
{
    {
        std::lock_guard lock(robotMutex_);
        if (!robot_ || !robot_->IsRunning()) return;  // no load runs beside a robot
    }
    const std::uint64_t room = Config::GetInstance().GetRoomId();
    if (room == roomInfo_->GetRoomId()) return;
    LOG_INFO("The settings now name room {}: the robot leaves room {}", room, roomInfo_->GetRoomId());
    StopRobot();
    BeginSession(false).Start(AccountSession::Step::Settings);
}

void BilibiliApi::LoginRefused(bool afterScan)
{
    if (!afterScan) {
        SetNotice(QString::fromUtf8(kLoggedOutNotice));
        return;
    }
    // The scanned code is used up: the page shows a new one to scan.
    RequestLoginQRCode();
    SetNotice(QString::fromUtf8(kScanAgainNotice));
}

bool BilibiliApi::LoadConfig() { return AccountSession::HasAccount() && Config::GetInstance().LoadSettings(); }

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
    // The login page is open: a new scan decides, not the answer awaited
    // for the last one, and the account held so far is being replaced.
    SetNotice({});
    // A request while one is out is answered by that one.
    if (codePending_) return;
    codePending_ = true;
    BeginSession(true).FetchCode();
}

void BilibiliApi::ShowLoginCode(const QUrl& code)
{
    codePending_ = false;
    loginQRCode_ = code;
    emit loginQRCodeChanged();
}

bool BilibiliApi::IsLoginSuccess()
{
    if (!session_) return false;
    if (loginReady_) {
        loginReady_ = false;
        // The page hands over now; what the main page must know stays.
        if (notice_ == QString::fromUtf8(kSettingUpNotice)) SetNotice({});
        ForgetEndedRobot();
        return true;
    }
    session_->Poll();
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
    // Before the account's own settings it would join the default or a
    // half-typed room with default replies, and keep it once they came.
    if (session_ && !session_->AccountReady()) {
        LOG_WARNING("The account is not set up yet: no robot is started");
        return false;
    }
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
