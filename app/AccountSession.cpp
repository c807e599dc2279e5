#include "AccountSession.h"

#include "BiliLogin.h"
#include "BiliRequestHeader.h"
#include "BiliRoomInfo.h"
#include "BilibiliApi.h"
#include "BilibiliConfig.h"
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
#include <nlohmann/json.hpp>

namespace {

// The scan's login code drawn into "login.png"; empty on failure.
QUrl FetchLoginQRCode(BiliLogin& login, const std::shared_ptr<BiliLogin::Scan>& scan)
{
    std::unique_ptr<QRcode, decltype(&QRcode_free)> code(login.GetLoginQRCode(scan), &QRcode_free);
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
      api_(&api)
{
}

bool AccountSession::HasAccount()
{
    if (Config::GetInstance().GetRobotUID() != 0) return true;
    LOG_WARNING("No logged-in account: the settings document is not loaded");
    return false;
}

void AccountSession::ShowStoredRoom()
{
    const std::uint64_t uid = BiliRequestHeader::GetInstance().GetCookie().GetDedeUserID();
    if (uid == 0) return;
    const std::uint64_t shown = BilibiliConfig::GetInstance().GetRoomId();
    const auto show = [weak = weak_from_this(), shown](const DataBase::SettingsRow& row) {
        if (row.state != DataBase::SettingsRow::State::Read) return;  // logged by the database
        const auto self = weak.lock();
        if (!self) return;
        self->Run([self, shown, stored = row.text] {
            const auto document = nlohmann::json::parse(stored, nullptr, /*allow_exceptions=*/false);
            if (!document.is_object()) return;
            const auto room = document.find("roomId");
            if (room == document.end() || !room->is_number_unsigned() || room->get<std::uint64_t>() == 0) return;
            // Only while the account is awaited and the field still shows
            // what it showed: the settings or a room typed meanwhile stay.
            // The page reads the room anew with the account's state.
            self->Tell([self, shown, stored = room->get<std::uint64_t>()](BilibiliApi& api) {
                if (self->step_ != Step::Account || BilibiliConfig::GetInstance().GetRoomId() != shown) return;
                Config::GetInstance().ShowStoredRoom(stored);
                emit api.accountNoticeChanged();
            });
        });
    };
    try {
        DataBase::GetInstance().ReadConfig(uid, show);
    } catch (const std::exception&) {
        // The history file did not open (logged): the room stays as shown.
    }
}

void AccountSession::PrepareRoom(BiliRoomInfo& room)
{
    room.SetRoomId(Config::GetInstance().GetRoomId());
    CreateTables<DataBase>("history");
}

LookupAnswer AccountSession::LookUpRoom(BiliRoomInfo& room, std::chrono::milliseconds limit,
                                        BilibiliConfigLoader::Sharing sharing)
{
    PrepareRoom(room);  // the settings may have named another room meanwhile
    CreateTables<ResourceDatabase>("picture");
    const LookupAnswer answer = BilibiliConfigLoader::LookupRoomOwner(limit, sharing);
    if (answer.kind != LookupAnswer::Kind::Taken) LOG_ERROR("Failed to load LiveAnchorUID");
    return answer;
}

void AccountSession::Start(Step first, const LookupAnswer& answer, Clock::SteadyTime asked)
{
    step_ = first;
    // Begun here, in the window's order of asks: the scan in force is the
    // last session's, whichever code the platform hands out first.
    if (first == Step::Scan) scan_ = login_->BeginScan();
    // On the strand, as every later answer: the window's thread only hands over.
    Run([this, first, answer, asked] {
        switch (first) {
        case Step::Scan: {
            // This scan's polls follow its code.
            QUrl url;
            try {
                url = FetchLoginQRCode(*login_, scan_);
            } catch (const std::exception& e) {
                LOG_ERROR("Failed to get login QRCode image: {}", e.what());
            }
            Tell([url](BilibiliApi& api) { api.ShowLoginCode(url); });
            return;
        }
        case Step::Account:
        case Step::Room:
            attemptAt_ = asked;
            ScheduleNextAttempt();
            // Told before the first answer's notice, which has the page read the room anew.
            if (first == Step::Account && !afterScan_) ShowStoredRoom();
            return first == Step::Account ? OnAccountAnswer(answer) : OnRoomAnswer(answer);
        case Step::Settings:  // applied already
            step_ = Step::Room;
            return Ask();
        case Step::Done: return;
        }
    });
}

void AccountSession::Cancel()
{
    {
        std::lock_guard lock(mutex_);
        api_ = nullptr;
        cancelled_ = true;
    }
    // Its scan's answers are dropped from now on, a completion out included.
    if (scan_) login_->GiveUp(*scan_);
    boost::asio::post(strand_, [self = shared_from_this()] { self->StopAsking(); });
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

void AccountSession::Ask(bool retry)
{
    const Step step = step_;
    // A late answer of an earlier attempt may have named the account meanwhile.
    if (step == Step::Account && Config::GetInstance().IsLogined()) return ReadSettings();
    attemptAt_ = Clock::Get().SteadyNow();
    ScheduleNextAttempt();
    // The next attempt starts one pause after this one: its wait fits. A
    // retry asks the platform itself: a lookup another caller has out (a
    // code registration's) was asked before this session gave up on it.
    const auto limit = std::min(BilibiliConfigLoader::WaitLimit(), retryPause_);
    const auto sharing = retry ? BilibiliConfigLoader::Sharing::AskAnew : BilibiliConfigLoader::Sharing::JoinOut;
    boost::asio::post(GetBackgroundLane(), [self = shared_from_this(), step, limit, sharing] {
        LookupAnswer answer;
        try {
            answer = step == Step::Account ? BilibiliConfigLoader::LookupAccount(limit)
                                           : LookUpRoom(*self->room_, limit, sharing);
        } catch (const std::exception& e) {
            LOG_ERROR("Platform lookup failed: {}", e.what());
        }
        self->Run([self, step, answer] {
            step == Step::Account ? self->OnAccountAnswer(answer) : self->OnRoomAnswer(answer);
        });
    });
}

void AccountSession::ScheduleNextAttempt()
{
    StopAsking();
    const Step step = step_;
    const auto delay = std::max(attemptAt_ + retryPause_ - Clock::Get().SteadyNow(), Clock::Duration::zero());
    // Scheduled calls run on the clock's thread: only handed to the strand.
    nextAttempt_ = Clock::Get().Schedule(delay, [weak = weak_from_this(), step] {
        if (const auto self = weak.lock())
            self->Run([self, step] {
                if (self->step_ == step) self->Ask(/*retry=*/true);
            });
    });
}

void AccountSession::StopAsking()
{
    if (nextAttempt_) nextAttempt_->Cancel();
    nextAttempt_.reset();
}

bool AccountSession::Poll()
{
    if (loginReady_) return true;
    if (step_ == Step::Scan && !polling_.exchange(true)) Run([this] { Scan(); });
    return false;
}

void AccountSession::Scan()
{
    struct PollDone {
        std::atomic<bool>& polling;
        ~PollDone() { polling = false; }
    } pollDone{polling_};
    if (step_ != Step::Scan) return;
    std::optional<std::vector<std::string>> confirmed;
    try {
        confirmed = login_->PollConfirmation(scan_);
    } catch (const std::exception& e) {
        LOG_ERROR("QR login step failed: {}", e.what());
    }
    if (!confirmed || cancelled_) return;
    // The code is used up now: the page says so while the login is completed.
    TellNotice(QString::fromUtf8(BilibiliApi::kAwaitingAccountNotice));
    bool completed = false;
    try {
        completed = login_->CompleteLogin(scan_, *confirmed);
    } catch (const std::exception& e) {
        LOG_ERROR("QR login step failed: {}", e.what());
    }
    if (cancelled_) return;  // the session of the new code goes on
    if (!completed) {
        LOG_WARNING("The confirmed login could not be completed");
        return EndLogin();
    }
    step_ = Step::Account;
    Ask();
}

void AccountSession::AccountAnswered(const LookupAnswer& answer)
{
    if (!answer.Reached()) return;  // each attempt says its own silence
    Run([this, answer] { OnAccountAnswer(answer); });
}

void AccountSession::OnAccountAnswer(const LookupAnswer& answer)
{
    if (step_ != Step::Account) return;
    switch (answer.kind) {
    case LookupAnswer::Kind::Taken: return ReadSettings();
    case LookupAnswer::Kind::NotLoggedIn: return LoggedOut();
    default:
        if (Config::GetInstance().IsLogined()) return ReadSettings();
        LOG_WARNING("The platform has not named the login's account yet (code {}): asking again", answer.code);
        TellNotice(
            QString::fromUtf8(afterScan_ ? BilibiliApi::kAwaitingAccountNotice : BilibiliApi::kUnreachableNotice));
    }
}

// The platform's "not logged in" ends the login, whichever lookup said it.
void AccountSession::LoggedOut()
{
    LOG_WARNING("The platform says the login is not valid");
    EndLogin();
}

void AccountSession::EndLogin()
{
    step_ = Step::Done;
    StopAsking();
    Tell([afterScan = afterScan_](BilibiliApi& api) {
        if (afterScan) api.RequestLoginQRCode();  // a scanned code is used up: a new one to scan
        api.SetNotice(QString::fromUtf8(afterScan ? BilibiliApi::kScanAgainNotice : BilibiliApi::kLoggedOutNotice));
    });
}

void AccountSession::ReadSettings()
{
    step_ = Step::Settings;
    StopAsking();
    TellNotice(afterScan_ ? QString::fromUtf8(BilibiliApi::kSettingUpNotice) : QString());
    const auto load = [weak = weak_from_this()](std::uint64_t uid, const DataBase::SettingsRow& row) {
        const auto self = weak.lock();
        if (!self) return;
        // On the strand, as every step: the load may wait for the maker.
        self->Run([self, uid, row] {
            const auto read = std::make_shared<const LoadedSettings>(
                SettingsPersistence::Load(uid, Config::GetConfigFilePath(), row));
            SettingsSync::OnSettingsThread([self, read] { self->ApplySettings(read.get()); });
        });
    };
    if (!HasAccount()) {
        SettingsSync::OnSettingsThread([self = shared_from_this()] { self->ApplySettings(nullptr); });
        return;
    }
    // The row is read by the history file's writer once the file is free:
    // another program's lock is waited for there, never on this strand or
    // a thread of the lane. A session cancelled meanwhile drops the answer.
    const std::uint64_t uid = Config::GetInstance().GetRobotUID();
    try {
        // When the read meets another program's hold the store says so (the
        // window tells it) until the settings read are applied.
        DataBase::GetInstance().ReadConfig(
            uid, [load, uid](const DataBase::SettingsRow& row) { load(uid, row); },
            [uid] { Config::GetInstance().TellReadHeld(uid); });
    } catch (const std::exception& e) {
        DataBase::SettingsRow unread;
        unread.failure = e.what();  // the history file did not open (logged)
        load(uid, unread);
    }
}

void AccountSession::ApplySettings(const LoadedSettings* read)
{
    auto& config = Config::GetInstance();
    if (cancelled_ || (read && read->uid != config.GetRobotUID())) {
        LOG_INFO("The login was overtaken while its account was set up: its settings are not applied");
        return;
    }
    // The models reset around the apply. Settings not read (their row still
    // behind another program's lock) are read again after a pause: the room
    // step, after which a robot may start and join the room, comes only once
    // the account's own settings are in place. A document that does not
    // apply (logged) would fail the same way again: the set-up goes on.
    if (read && !config.ApplySettings(*read) && read->document.is_null()) {
        LOG_WARNING("The account's settings were not applied: they are read again after {} ms", retryPause_.count());
        return Run([this] {
            StopAsking();
            nextAttempt_ = Clock::Get().Schedule(retryPause_, [weak = weak_from_this()] {
                if (const auto self = weak.lock())
                    self->Run([self] {
                        if (self->step_ == Step::Settings) self->ReadSettings();
                    });
            });
        });
    }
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
    if (answer.kind == Kind::NotLoggedIn) return LoggedOut();
    if (answer.kind == Kind::NoAnswer) {
        LOG_WARNING("The room owner could not be looked up (code {}): trying again", answer.code);
        TellNotice(QString::fromUtf8(BilibiliApi::kUnreachableNotice));
    } else if (answer.kind == Kind::Taken) {
        LOG_INFO("The platform answers: the room owner is known");
        // A login page about to hand over keeps its set-up notice until then.
        if (!afterScan_ || loginReady_) TellNotice({});
    } else {
        LOG_WARNING("The platform says the room does not exist ({}): not asked again", answer.code);
        TellNotice(RoomErrorText(answer));
    }
    if (answer.kind != Kind::NoAnswer) {
        step_ = Step::Done;
        StopAsking();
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
