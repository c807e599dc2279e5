#include "BilibiliApi.h"

#include "AccountSession.h"
#include "AppThread.h"
#include "BiliLogin.h"
#include "BiliRequestHeader.h"
#include "BiliRoomInfo.h"
#include "BilibiliConfigLoader.h"
#include "Clock.h"
#include "Config.h"
#include "DanmakuModel.h"
#include "GiftDisplayServer.h"
#include "Logger.h"
#include "MessageDeque.h"
#include "PkOppositeHomepage.h"
#include "PoolWaitCheck.h"
#include "Robot.h"
#include "SettingsManager.h"
#include "SettingsReloadNotice.h"

#include <QImage>

#include <algorithm>
#include <filesystem>
#include <limits>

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
    BilibiliConfigLoader::SetRoomReplyHook(
        [room = std::weak_ptr<BiliRoomInfo>(roomInfo_)](std::uint64_t id, const std::optional<std::string>& body,
                                                        bool ownerNamed) {
            if (const auto state = room.lock()) state->OnRoomInfoResponse(id, body, ownerNamed);
        });
    // From the worker pool; queued, so dropped with this object. A reply
    // naming the owner answers the session's room lookup, also a late one.
    roomInfo_->SetOnLiveState([this](bool, bool ownerNamed) {
        QMetaObject::invokeMethod(
            this,
            [this, ownerNamed] {
                emit roomLivingChanged();
                if (ownerNamed && session_) session_->RoomAnswered();
            },
            Qt::QueuedConnection);
    });
    connect(&SettingsReloadNotice::Instance(), &SettingsReloadNotice::reloaded, this, &BilibiliApi::FollowSettingsRoom,
            Qt::QueuedConnection);  // once the apply returned
}

// The room object and the session may outlive this one: they stop calling here.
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

void BilibiliApi::SetNotice(const QString& text)
{
    if (notice_ == text) return;
    notice_ = text;
    emit accountNoticeChanged();
}

bool BilibiliApi::Init()
{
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

    // Both lookups share the start's wait (real time: the window waits); a
    // session takes their answers as its first attempt's, asked at the
    // program clock's time.
    using WaitClock = std::chrono::steady_clock;
    const auto deadline = WaitClock::now() + kStartWait;
    const auto waitLeft = [deadline] {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - WaitClock::now());
        return std::clamp(left, std::chrono::milliseconds(0), BilibiliConfigLoader::WaitLimit());
    };
    auto asked = Clock::Get().SteadyNow();
    const LookupAnswer account = BilibiliConfigLoader::LookupAccount(waitLeft());
    if (account.kind == LookupAnswer::Kind::NotLoggedIn) {
        LOG_ERROR("Failed to load UID");
        SetNotice(QString::fromUtf8(kLoginExpiredNotice));  // the login page opens saying why
        return false;
    }
    auto& session = BeginSession(false);
    // A history file another program keeps reads out of: the read here
    // fails at once (it never waits), and the session has the settings read
    // by the file's writer once it frees, then joins the room.
    if (account.kind == LookupAnswer::Kind::Taken && LoadConfig()) {
        // Read here: the window waits, and no list model is shown yet.
        asked = Clock::Get().SteadyNow();
        session.Start(AccountSession::Step::Room, AccountSession::LookUpRoom(*roomInfo_, waitLeft()), asked);
    } else {
        session.Start(AccountSession::Step::Account, account, asked);
    }
    return true;
}

AccountSession& BilibiliApi::BeginSession(bool afterScan)
{
    if (session_) session_->Cancel();
    session_ = std::make_shared<AccountSession>(*this, afterScan);
    // Every account answer reaches the session at once: a late one, or one
    // another caller asked for (the signer's key reload).
    BilibiliConfigLoader::SetAccountAnswerHook([session = std::weak_ptr(session_)](const LookupAnswer& answer) {
        if (const auto current = session.lock()) current->AccountAnswered(answer);
    });
    return *session_;
}

void BilibiliApi::JoinFoundRoom()
{
    if (std::lock_guard lock(robotMutex_); robot_) return;  // the user connected meanwhile
    RunRobot();
}

void BilibiliApi::FollowSettingsRoom()
{
    if (std::lock_guard lock(robotMutex_); !robot_ || !robot_->IsRunning()) return;  // no load runs beside a robot
    const std::uint64_t room = Config::GetInstance().GetRoomId();
    if (room == roomInfo_->GetRoomId()) return;
    LOG_INFO("The settings now name room {}: the robot leaves room {}", room, roomInfo_->GetRoomId());
    StopRobot();
    BeginSession(false).Start(AccountSession::Step::Settings);
}

bool BilibiliApi::LoadConfig()
{
    // A row behind another program's lock is not read here: left to the session.
    return AccountSession::HasAccount() && Config::GetInstance().LoadSettings();
}

QImage BilibiliApi::DrawLoginQRCode(const QRcode& code)
{
    QImage image(code.width, code.width, QImage::Format_ARGB32);
    for (int y = 0; y < code.width; ++y)
        for (int x = 0; x < code.width; ++x)
            image.setPixel(x, y, (code.data[y * code.width + x] & 1) ? 0xFFFFFFFFu : 0xFF000000u);
    return image;
}

void BilibiliApi::RequestLoginQRCode()
{
    // The login page is open: a new scan decides, not the answer awaited for
    // the last one; a login the platform refused is said until then.
    const bool refused =
        notice_ == QString::fromUtf8(kLoggedOutNotice) || notice_ == QString::fromUtf8(kLoginExpiredNotice);
    SetNotice(refused ? QString::fromUtf8(kLoginExpiredNotice) : QString());
    if (codePending_) return;  // answered by the request out
    codePending_ = true;
    BeginSession(true).Start(AccountSession::Step::Scan);
}

void BilibiliApi::ShowLoginCode(const QUrl& code)
{
    codePending_ = false;
    loginQRCode_ = code;
    emit loginQRCodeChanged();
}

bool BilibiliApi::IsLoginSuccess()
{
    if (!session_ || !session_->Poll()) return false;
    // The page hands over now; what the main page must know stays.
    if (notice_ == QString::fromUtf8(kSettingUpNotice)) SetNotice({});
    // A robot that ended by itself belonged to the account before: discarded.
    std::lock_guard control(controlMutex_);
    if (robot_ && !robot_->IsRunning()) {
        TakeRobot();
        AnnounceRunningChange();
    }
    return true;
}

bool BilibiliApi::IsLogined() { return Config::GetInstance().IsLogined(); }

std::unique_ptr<Robot> BilibiliApi::TakeRobot()
{
    std::lock_guard lock(robotMutex_);
    return std::move(robot_);
}

bool BilibiliApi::RunRobot()
{
    // Else it would join the default or a half-typed room and keep it once the settings came.
    if (session_ && !session_->AccountReady()) {
        LOG_WARNING("The account is not set up yet: no robot is started");
        return false;
    }
    std::lock_guard control(controlMutex_);
    if (auto previous = TakeRobot(); previous && previous->IsRunning()) {
        LOG_WARNING("Robot is already running");
        previous.reset();                             // stops it
        PkOppositeHomepage::GetInstance()->Forget();  // the run's battle ended with it
        AnnounceRunningChange();
        return false;
    } else if (previous) {
        LOG_INFO("The previous robot has ended; starting a new one");  // discarded here
    }
    // Whichever way the last run ended, its PK battle is not this one's.
    PkOppositeHomepage::GetInstance()->Forget();
    AccountSession::PrepareRoom(*roomInfo_);
    // Destroying the robot joins its thread: it outlives no BilibiliApi.
    auto fresh = std::make_unique<Robot>(
        *robotOptions_,
        [this] {
            PkOppositeHomepage::GetInstance()->Forget();  // the run's battle ended with it
            AnnounceRunningChange();
        },
        [this] { QMetaObject::invokeMethod(this, &BilibiliApi::robotLinkedChanged, Qt::QueuedConnection); });
    {
        std::lock_guard lock(robotMutex_);
        robot_ = std::move(fresh);
    }
    robot_->Run();  // only holders of the control lock replace it: read unlocked
    // Not waited for; the answer reloads the gift catalogue and announces roomLivingChanged.
    roomInfo_->Refresh();
    LOG_INFO("Robot started successfully");
    AnnounceRunningChange();
    return true;
}

void BilibiliApi::StopRobot()
{
    std::lock_guard control(controlMutex_);
    if (!robot_) {  // only holders of the control lock replace it: read unlocked
        LOG_ERROR("Robot is not initialized");
        return;
    }
    if (!robot_->IsRunning()) {
        LOG_WARNING("Robot is not running");
        return;
    }
    robot_->Stop();  // in place: readers meanwhile see a robot that is not running
    TakeRobot();     // destroyed here, outside the readers' lock
    DanmakuModel::Instance()->clearMessages();
    PkOppositeHomepage::GetInstance()->Forget();  // the run's battle ended with it
    LOG_INFO("Robot stopped successfully");
    AnnounceRunningChange();
}

void BilibiliApi::AnnounceRunningChange()
{
    QMetaObject::invokeMethod(this, &BilibiliApi::robotRunningChanged, Qt::QueuedConnection);
}

bool BilibiliApi::RobotIsRunning()
{
    if (std::lock_guard lock(robotMutex_); robot_) return robot_->IsRunning();
    LOG_ERROR("Robot is not initialized");
    return false;
}

std::shared_ptr<RobotRun> BilibiliApi::CurrentRun() const
{
    std::lock_guard lock(robotMutex_);
    return robot_ ? robot_->CurrentRun() : nullptr;
}

QString BilibiliApi::robotStopReason() const
{
    std::lock_guard lock(robotMutex_);
    if (!robot_ || robot_->IsRunning()) return {};
    const LiveSessionEnd end = robot_->EndReason();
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

bool BilibiliApi::robotLinked() const
{
    std::lock_guard lock(robotMutex_);
    return robot_ && robot_->IsLinked();
}

bool BilibiliApi::IsRoomLiving()
{
    if (std::lock_guard lock(robotMutex_); !robot_) {
        LOG_ERROR("Robot is not initialized");
        return false;
    }
    return roomInfo_->LivingFromCache();  // never waits for the platform
}

int BilibiliApi::giftExpirationTime() const
{
    const std::uint32_t most = std::numeric_limits<int>::max();
    return static_cast<int>(std::min(Config::GetInstance().GetGiftExpirationTime(), most));
}

void BilibiliApi::setGiftExpirationTime(int hours)
{
    if (hours < 0) {
        LOG_WARNING("Gift expiration time cannot be negative: {}", hours);
        return;
    }
    const auto value = static_cast<std::uint32_t>(hours);
    if (value == Config::GetInstance().GetGiftExpirationTime() || !SettingsManager::MayEdit()) return;
    Config::GetInstance().SetGiftExpirationTime(value);
    GiftDisplayServer::Instance().BroadcastGiftExpirationTime(value);
    emit giftExpirationTimeChanged();
}
