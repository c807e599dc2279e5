#include "AccountSession.h"

#include "BiliLogin.h"
#include "BiliRoomInfo.h"
#include "BilibiliApi.h"
#include "BilibiliConfigLoader.h"
#include "Config.h"
#include "DataBase.h"
#include "Logger.h"
#include "OwnerOnlyFile.h"
#include "ResourceDatabase.h"
#include "SettingsPersistence.h"
#include "SettingsSync.h"
#include "SharedThreadPool.h"

#include <QDir>
#include <QImage>
#include <QMetaObject>
#include <QUrl>

#include <boost/asio/post.hpp>

namespace {

// A new login code drawn into "login.png"; empty on failure.
QUrl FetchLoginQRCode(BiliLogin& login)
{
    std::unique_ptr<QRcode, decltype(&QRcode_free)> code(login.GetLoginQRCode(), &QRcode_free);
    if (!code) {
        LOG_ERROR("Failed to get login QRCode image");
        return {};
    }
    const QString path = QDir::current().absoluteFilePath(QStringLiteral("login.png"));
    OwnerOnlyFile::Prepare(path.toStdString());  // it carries the login key
    if (!BilibiliApi::DrawLoginQRCode(*code).save(path, "PNG")) {
        LOG_ERROR("Failed to save QRCode image to {}", path.toStdString());
        return {};
    }
    return QUrl::fromLocalFile(path);
}

// A database that fails to open throws; logged like any other table failure.
template <class Database>
void CreateTables(const char* name)
{
    try {
        Database::GetInstance().CreateTables();
    } catch (const std::exception& e) {
        LOG_ERROR("Failed to open the {} database: {}", name, e.what());
    }
}

// The platform's own words, kept from forming markup: the notice also reaches a message dialog.
QString RoomErrorText(const LookupAnswer& answer)
{
    QString message = QString::fromStdString(answer.message);
    message.replace(u'<', u'\uFF1C').replace(u'>', u'\uFF1E');
    return message.isEmpty() ? QStringLiteral("无法获取直播间信息（%1）").arg(answer.code)
                             : QStringLiteral("无法获取直播间信息：%1（%2）").arg(message).arg(answer.code);
}

}  // namespace

AccountSession::AccountSession(BilibiliApi& api, bool afterScan)
    : login_(api.login_),
      room_(api.roomInfo_),
      afterScan_(afterScan),
      retryPause_(api.retryPause_),
      strand_(boost::asio::make_strand(GetBackgroundLane().get_executor())),
      retry_(strand_),
      api_(&api)
{
}

bool AccountSession::HasAccount()
{
    if (Config::GetInstance().GetRobotUID() != 0) return true;
    LOG_WARNING("No logged-in account: the settings document is not loaded");
    return false;
}

void AccountSession::PrepareRoom(BiliRoomInfo& room)
{
    room.SetRoomId(Config::GetInstance().GetRoomId());
    CreateTables<DataBase>("history");
}

LookupAnswer AccountSession::LookUpRoom(BiliRoomInfo& room, std::chrono::milliseconds limit)
{
    PrepareRoom(room);  // the settings may have named another room meanwhile
    CreateTables<ResourceDatabase>("picture");
    const LookupAnswer answer = BilibiliConfigLoader::LookupRoomOwner(limit);
    if (answer.kind != LookupAnswer::Kind::Taken) LOG_ERROR("Failed to load LiveAnchorUID");
    return answer;
}

void AccountSession::Start(Step first, const LookupAnswer& answer, Clock::time_point asked)
{
    step_ = first;
    attemptAt_ = asked;
    // Here, before anything of the session runs on the strand.
    if (first == Step::Account) OnAccountAnswer(answer);
    if (first == Step::Room) OnRoomAnswer(answer);
    if (first == Step::Settings) ApplySettings(nullptr);  // applied already
    // On the strand: this scan's polls follow its code.
    if (first == Step::Scan)
        Run([this] {
            QUrl url;
            try {
                url = FetchLoginQRCode(*login_);
            } catch (const std::exception& e) {
                LOG_ERROR("Failed to get login QRCode image: {}", e.what());
            }
            Tell([url](BilibiliApi& api) { api.ShowLoginCode(url); });
        });
}

void AccountSession::Cancel()
{
    std::lock_guard lock(mutex_);
    api_ = nullptr;
    cancelled_ = true;
    boost::asio::post(strand_, [self = shared_from_this()] { self->retry_.cancel(); });
}

void AccountSession::Run(std::function<void()> step)
{
    boost::asio::post(strand_, [self = shared_from_this(), step = std::move(step)] {
        if (self->cancelled_) return;
        try {
            step();
        } catch (const std::exception& e) {
            LOG_ERROR("QR login step failed: {}", e.what());
        }
    });
}

void AccountSession::Tell(std::function<void(BilibiliApi&)> result)
{
    std::lock_guard lock(mutex_);
    if (!api_) return;
    QMetaObject::invokeMethod(
        api_,
        [self = shared_from_this(), api = api_, result = std::move(result)] {
            if (api->session_.get() == self.get()) result(*api);
        },
        Qt::QueuedConnection);
}

void AccountSession::TellNotice(const QString& text)
{
    Tell([text](BilibiliApi& api) { api.SetNotice(text); });
}

void AccountSession::Ask()
{
    const Step step = step_;
    // A late answer of an earlier attempt may have named the account meanwhile.
    if (step == Step::Account && Config::GetInstance().IsLogined()) return ReadSettings();
    attemptAt_ = Clock::now();
    // The next attempt starts one pause after this one: its wait fits.
    const auto limit = std::min(BilibiliConfigLoader::WaitLimit(), retryPause_);
    boost::asio::post(GetBackgroundLane(), [self = shared_from_this(), step, limit] {
        LookupAnswer answer;
        try {
            answer =
                step == Step::Account ? BilibiliConfigLoader::LookupAccount(limit) : LookUpRoom(*self->room_, limit);
        } catch (const std::exception& e) {
            LOG_ERROR("Platform lookup failed: {}", e.what());
        }
        self->Run([self, step, answer] {
            step == Step::Account ? self->OnAccountAnswer(answer) : self->OnRoomAnswer(answer);
        });
    });
}

void AccountSession::RetryLater()
{
    retry_.expires_at(attemptAt_ + retryPause_);
    retry_.async_wait([self = shared_from_this()](const boost::system::error_code& error) {
        if (!error) self->Run([self] { self->Ask(); });
    });
}

bool AccountSession::Poll()
{
    if (loginReady_) return true;
    if (step_ == Step::Scan && !polling_.exchange(true)) Run([this] { Scan(); });
    return false;
}

void AccountSession::Scan()
{
    bool confirmed = false;
    try {
        // A confirmation whose cookie came after the last poll gave up counts too.
        confirmed = step_ == Step::Scan && (login_->CookieStored() || login_->ConfirmLogin());
    } catch (const std::exception& e) {
        LOG_ERROR("QR login step failed: {}", e.what());
    }
    if (confirmed) step_ = Step::Account;
    polling_ = false;
    if (!confirmed || cancelled_) return;
    TellNotice(QString::fromUtf8(BilibiliApi::kAwaitingAccountNotice));
    Ask();
}

void AccountSession::OnAccountAnswer(const LookupAnswer& answer)
{
    if (step_ != Step::Account) return;
    switch (answer.kind) {
    case LookupAnswer::Kind::Taken: return ReadSettings();
    case LookupAnswer::Kind::NotLoggedIn:
        LOG_WARNING("The platform says the login is not valid");
        step_ = Step::Done;
        Tell([afterScan = afterScan_](BilibiliApi& api) {
            if (afterScan) api.RequestLoginQRCode();  // a scanned code is used up: a new one to scan
            api.SetNotice(QString::fromUtf8(afterScan ? BilibiliApi::kScanAgainNotice : BilibiliApi::kLoggedOutNotice));
        });
        return;
    default:
        if (Config::GetInstance().IsLogined()) return ReadSettings();
        LOG_WARNING("The platform has not named the login's account yet: asking again");
        TellNotice(
            QString::fromUtf8(afterScan_ ? BilibiliApi::kAwaitingAccountNotice : BilibiliApi::kUnreachableNotice));
        RetryLater();
    }
}

void AccountSession::ReadSettings()
{
    step_ = Step::Settings;
    TellNotice(afterScan_ ? QString::fromUtf8(BilibiliApi::kSettingUpNotice) : QString());
    // On the strand, also from the start: the read waits for the maker or a
    // lock on the history file.
    Run([this] {
        std::shared_ptr<const LoadedSettings> read;
        if (HasAccount()) read = std::make_shared<const LoadedSettings>(Config::GetInstance().ReadSettings());
        SettingsSync::OnSettingsThread([self = shared_from_this(), read] { self->ApplySettings(read.get()); });
    });
}

void AccountSession::ApplySettings(const LoadedSettings* read)
{
    auto& config = Config::GetInstance();
    if (cancelled_ || (read && read->uid != config.GetRobotUID())) {
        LOG_INFO("The login was overtaken while its account was set up: its settings are not applied");
        return;
    }
    if (read) config.ApplySettings(*read);  // the models reset around it
    Run([this] {
        step_ = Step::Room;
        Ask();
    });
}

bool AccountSession::AccountReady() const
{
    return (step_ == Step::Room || step_ == Step::Done) && Config::GetInstance().GetRobotUID() != 0;
}

void AccountSession::RoomAnswered()
{
    Run([this] { OnRoomAnswer({LookupAnswer::Kind::Taken}); });
}

void AccountSession::OnRoomAnswer(const LookupAnswer& answer)
{
    if (step_ != Step::Room) return;  // an earlier answer ended the step
    using Kind = LookupAnswer::Kind;
    if (answer.kind == Kind::NoAnswer) {
        LOG_WARNING("The room owner could not be looked up: trying again");
        TellNotice(QString::fromUtf8(BilibiliApi::kUnreachableNotice));
        RetryLater();
    } else if (answer.kind == Kind::Taken) {
        LOG_INFO("The platform answers: the room owner is known");
        // A login page about to hand over keeps its set-up notice until then.
        if (!afterScan_ || loginReady_) TellNotice({});
    } else {
        LOG_WARNING("The platform refused the room's lookup ({}): not asked again", answer.code);
        TellNotice(RoomErrorText(answer));
    }
    if (answer.kind != Kind::NoAnswer) {
        step_ = Step::Done;
        retry_.cancel();
    }
    if (afterScan_) loginReady_ = true;  // either way: the main page opens and says what it must
    if (afterScan_ || answer.kind != Kind::Taken) return;
    // Unasked, the robot joins only a room somebody chose: never the
    // built-in default, which may be a stranger's room.
    if (!Config::GetInstance().IsRoomIdChosen())
        LOG_INFO("No live room chosen yet: the robot starts when the user connects");
    else if (room_->LivingFromCache())  // the reply carried it
        Tell([](BilibiliApi& api) { api.JoinFoundRoom(); });
}
