#include "PageTestSeeder.h"

#include "BilibiliApiStub.h"
#include "BilibiliConfig.h"
#include "Clock.h"
#include "Config.h"
#include "DanmakuModel.h"
#include "DanmakuRecordModel.h"
#include "DataBase.h"
#include "EncryptorUtil.h"
#include "Endpoints.h"
#include "Logger.h"
#include "ManualClock.h"
#include "OlderHistoryFile.h"
#include "PageTestEnvironment.h"
#include "PkOppositeHomepage.h"
#include "PoolWaitCheck.h"
#include "ScopedClock.h"
#include "SettingsPersistence.h"
#include "User.h"

#include <QDir>
#include <QImage>
#include <QJSEngine>
#include <QUrl>

#include <nlohmann/json.hpp>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

// The statistics models join the program with the statistics facade.
#if __has_include("GifiModel.h") && __has_include("SignInModel.h")
#include "GifiModel.h"
#include "SignInModel.h"
#define CORVALEN_HAS_STATISTICS_MODELS 1
#endif

namespace {

User MakeUser(const QVariant& uid, const QString& uname)
{
    User user;
    user.SetUid(uid.toULongLong());  // exact for decimal text
    user.SetUname(uname.toStdString());
    return user;
}

User UserFromMap(const QVariantMap& map)
{
    User user = MakeUser(map.value(QStringLiteral("uid")), map.value(QStringLiteral("uname")).toString());
    user.SetFace(map.value(QStringLiteral("face")).toString().toStdString());
    user.SetFanCount(map.value(QStringLiteral("fanCount")).toUInt());
    user.SetGuardCount(map.value(QStringLiteral("guardCount")).toUInt());
    user.SetLevel(map.value(QStringLiteral("level")).toUInt());
    user.SetGuardLevel(map.value(QStringLiteral("guardLevel")).toUInt());
    user.SetContribution(map.value(QStringLiteral("contribution")).toUInt());
    return user;
}

}  // namespace

PageTestSeeder::PageTestSeeder(BilibiliApiStub* api, QString workingDirectory, QObject* parent)
    : QObject(parent),
      api_(api),
      workingDirectory_(std::move(workingDirectory))
{
}

// A sqlcipher shell in BEGIN EXCLUSIVE on a file, from construction (Held
// says whether it took the lock) until destruction, which commits and ends it.
class PageTestSeeder::ExclusiveShell {
public:
    ExclusiveShell(const std::filesystem::path& file, const std::string& key)
        : shell_(::popen(("sqlcipher '" + file.string() + "' > /dev/null 2>&1").c_str(), "w"))
    {
        if (!shell_) return;
        std::fputs(("PRAGMA key = '" + key + "';\n.timeout 10000\nBEGIN EXCLUSIVE;\n").c_str(), shell_);
        std::fflush(shell_);
        // Taken once another shell cannot begin a write.
        for (int i = 0; i < 1000 && !held_; ++i) {
            held_ = RunSqlcipher(file, key, ".timeout 0\nBEGIN IMMEDIATE;\n").find("locked") != std::string::npos;
            if (!held_) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    ~ExclusiveShell()
    {
        if (!shell_) return;
        std::fputs("COMMIT;\n", shell_);
        ::pclose(shell_);  // the shell ends with its input
    }
    ExclusiveShell(const ExclusiveShell&) = delete;
    ExclusiveShell& operator=(const ExclusiveShell&) = delete;

    bool Held() const { return held_; }

private:
    FILE* shell_ = nullptr;
    bool held_ = false;
};

PageTestSeeder::~PageTestSeeder() = default;

void PageTestSeeder::setApiResult(const QString& method, const QVariant& answer) { api_->SetResults(method, {answer}); }

void PageTestSeeder::setApiResults(const QString& method, const QVariantList& answers)
{
    api_->SetResults(method, answers);
}

void PageTestSeeder::setAccountNotice(const QString& notice) { api_->SetAccountNotice(notice); }

int PageTestSeeder::apiCallCount(const QString& method) const { return api_->CallCount(method); }

QStringList PageTestSeeder::apiCalls() const { return api_->Calls(); }

QStringList PageTestSeeder::apiCallRooms(const QString& method) const
{
    QStringList rooms;
    for (const quint64 room : api_->RoomsAt(method)) rooms.append(QString::number(room));
    return rooms;
}

void PageTestSeeder::resetApi() { api_->Reset(); }

void PageTestSeeder::startAs(quint64 uid, const QString& uname)
{
    const nlohmann::json reply = {
        {"code", 0}, {"data", {{"isLogin", true}, {"mid", uid}, {"uname", uname.toStdString()}, {"face", ""}}}};
    BilibiliConfig::GetInstance().HandleAccountReply(reply.dump());
    LoadedSettings read;
    read.uid = uid;
    read.document = {{"robotAuthorizationCode", "PAGE-TEST"}};
    if (Config::GetInstance().ApplySettings(read)) settingsAccount_ = uid;
}

void PageTestSeeder::setRobotAccount(const QVariant& uid, const QString& uname, const QString& face, bool loggedIn)
{
    const nlohmann::json reply = {
        {"code", 0},
        {"data",
         {{"isLogin", loggedIn},
          {"mid", uid.toULongLong()},
          {"uname", uname.toStdString()},
          {"face", face.toStdString()}}},
    };
    auto& platform = BilibiliConfig::GetInstance();
    platform.HandleAccountReply(reply.dump());

    const quint64 account = uid.toULongLong();
    if (!loggedIn || account == 0 || account == settingsAccount_) return;
    const std::uint64_t room = platform.GetRoomId();
    auto& database = DataBase::GetInstance();
    // The test's own set-up, as the start's: it reads and loads the stored settings.
    const PoolWaitCheck::GuiWaitAllowed seeding;
    if (database.GetConfig(account).empty()) database.SaveConfig(account, R"({"robotAuthorizationCode":"PAGE-TEST"})");
    Config::GetInstance().LoadSettings();
    platform.SetRoomId(room);
    settingsAccount_ = account;
}

bool PageTestSeeder::setRoomId(quint64 roomId)
{
    BilibiliConfig::GetInstance().SetRoomId(roomId);
    return DataBase::GetInstance().CreateTables();
}

bool PageTestSeeder::awaitSettings(const QVariant& uid, const QString& row, bool held)
{
    const quint64 account = uid.toULongLong();
    const PoolWaitCheck::GuiWaitAllowed seeding;
    if (account == 0 || !DataBase::GetInstance().SaveConfig(account, row.toStdString()) || !DataBase::FlushPending())
        return false;
    const nlohmann::json reply = {{"code", 0}, {"data", {{"isLogin", true}, {"mid", account}, {"uname", "主播"}}}};
    if (!BilibiliConfig::GetInstance().HandleAccountReply(reply.dump())) return false;
    // The start's read of a row behind another program's lock finds nothing.
    if (held) Config::GetInstance().ApplySettings(LoadedSettings{account});
    return true;
}

bool PageTestSeeder::holdHistoryFile()
{
    if (historyHolder_) return true;
    const std::string file = QDir(workingDirectory_).filePath(QStringLiteral("database.sqlite")).toStdString();
    historyHolder_ = ::popen(("sqlcipher '" + file + "' > /dev/null 2>&1").c_str(), "w");
    if (!historyHolder_) return false;
    std::fputs((std::string("PRAGMA key = '") + kPageTestHistoryKey + "';\n.timeout 10000\nBEGIN IMMEDIATE;\n").c_str(),
               historyHolder_);
    std::fflush(historyHolder_);
    // Held once another shell's write lock is refused.
    for (int i = 0; i < 1000; ++i) {
        FILE* probe = ::popen(("sqlcipher '" + file + "' 2>&1 <<'END'\nPRAGMA key = '" + kPageTestHistoryKey +
                               "';\n.timeout 0\nBEGIN IMMEDIATE;\nEND\n")
                                  .c_str(),
                              "r");
        std::string output;
        char buffer[256];
        while (probe && std::fgets(buffer, sizeof buffer, probe)) output += buffer;
        if (probe) ::pclose(probe);
        if (output.find("locked") != std::string::npos) return true;
    }
    return false;
}

void PageTestSeeder::releaseHistoryFile()
{
    if (!historyHolder_) return;
    std::fputs("COMMIT;\n", historyHolder_);
    ::pclose(historyHolder_);  // the shell ends with its input
    historyHolder_ = nullptr;
}

bool PageTestSeeder::refuseFileGrowth()
{
    if (growthBefore_) return true;
    rlimit before{};
    if (::getrlimit(RLIMIT_FSIZE, &before) != 0) return false;
    std::signal(SIGXFSZ, SIG_IGN);  // a write past the limit fails (EFBIG) instead of ending the process
    const rlimit none{0, before.rlim_max};
    if (::setrlimit(RLIMIT_FSIZE, &none) != 0) return false;
    growthBefore_ = before;
    return true;
}

void PageTestSeeder::allowFileGrowth()
{
    if (!growthBefore_) return;
    ::setrlimit(RLIMIT_FSIZE, &*growthBefore_);
    growthBefore_.reset();
}

void PageTestSeeder::typeRoomId(quint64 roomId) { BilibiliConfig::GetInstance().SetRoomId(roomId); }

template <typename Write>
bool PageTestSeeder::AtTime(const QDateTime& at, Write&& write)
{
    const qint64 ms = at.toMSecsSinceEpoch();
    if (!at.isValid() || ms < lastSeededMs_) return false;
    lastSeededMs_ = ms;
    ManualClock clock;
    clock.SetNow(Clock::SystemTime(std::chrono::milliseconds(ms)));
    Clock::Install(&clock);
    const bool written = write(DataBase::GetInstance());
    Clock::Install(nullptr);
    // History rows are committed in batches: a page reads them only once
    // their batch is in. The seeding test waits for that, not a page.
    const PoolWaitCheck::GuiWaitAllowed seeding;
    return written && DataBase::FlushPending();
}

bool PageTestSeeder::seedGift(const QDateTime& at, const QString& giftName, int price, int count, const QVariant& uid,
                              const QString& uname)
{
    return AtTime(at,
                  [&](DataBase& db) { return db.AddGift(giftName.toStdString(), price, count, MakeUser(uid, uname)); });
}

bool PageTestSeeder::seedBlindBox(const QDateTime& at, const QString& giftName, int giftPrice, int count,
                                  const QString& boxName, int boxPrice, const QVariant& uid, const QString& uname)
{
    return AtTime(at, [&](DataBase& db) {
        return db.AddBlindBox(giftName.toStdString(), giftPrice, count, boxName.toStdString(), boxPrice,
                              MakeUser(uid, uname));
    });
}

bool PageTestSeeder::seedDanmaku(const QDateTime& at, const QString& content, const QVariant& uid, const QString& uname)
{
    return AtTime(at, [&](DataBase& db) { return db.AddDanmaku(content.toStdString(), MakeUser(uid, uname)); });
}

bool PageTestSeeder::seedSignIn(const QDateTime& at, const QVariant& uid, const QString& uname, int streakDays)
{
    return AtTime(at, [&](DataBase& db) { return db.UpsertSignInUser(MakeUser(uid, uname), streakDays); });
}

int PageTestSeeder::storedDanmakuCount(const QDate& day) const
{
    const qint64 from = QDateTime(day, QTime(0, 0)).toMSecsSinceEpoch() * 1000;
    const qint64 to = QDateTime(day.addDays(1), QTime(0, 0)).toMSecsSinceEpoch() * 1000 - 1;
    return static_cast<int>(DataBase::GetInstance().GetDanmakus(from, to).value().size());
}

bool PageTestSeeder::lockOlderHistoryFile(quint64 roomId, const QVariantList& rows)
{
    // The history key of this process, for the shell: no database is open yet.
    constexpr const char* kKey = "page test history key";
    if (historyLock_ || std::filesystem::exists(DataBase::kFileName)) return false;
    Endpoints::Get().Set("historyDatabaseKey", EncryptorUtil::Encrypt(kKey));
    BilibiliConfig::GetInstance().SetRoomId(roomId);
    {
        ManualClock clock;
        const ScopedClock installed(clock);
        const PoolWaitCheck::GuiWaitAllowed seeding;
        DataBase earlier(DataBase::kFileName);
        if (!earlier.CreateTables()) return false;
        for (const QVariant& entry : rows) {
            const QVariantMap row = entry.toMap();
            const auto text = [&](const char* key) { return row.value(QLatin1String(key)).toString().toStdString(); };
            const auto number = [&](const char* key) { return row.value(QLatin1String(key)).toInt(); };
            clock.SetNow(Clock::SystemTime(
                std::chrono::milliseconds(row.value(QStringLiteral("at")).toDateTime().toMSecsSinceEpoch())));
            const User viewer =
                MakeUser(row.value(QStringLiteral("uid")), row.value(QStringLiteral("uname")).toString());
            const std::string kind = text("kind");
            const bool added = kind == "gift" ? earlier.AddGift(text("name"), number("price"), number("count"), viewer)
                               : kind == "blindBox"
                                   ? earlier.AddBlindBox(text("name"), number("price"), number("count"), "盲盒",
                                                         number("boxPrice"), viewer)
                               : kind == "danmaku" ? earlier.AddDanmaku(text("name"), viewer)
                               : kind == "signIn"  ? earlier.UpsertSignInUser(viewer, number("streak"))
                                                   : false;
            if (!added) return false;
        }
        if (!earlier.CommitPending()) return false;
    }
    if (!ToRollbackJournal(DataBase::kFileName, kKey)) return false;
    historyLock_ = std::make_unique<ExclusiveShell>(DataBase::kFileName, kKey);
    return historyLock_->Held();
}

void PageTestSeeder::releaseHistoryLock() { historyLock_.reset(); }

QObject* PageTestSeeder::danmakuRecordModel(const QVariantList& rows) const
{
    std::vector<DanmakuData> records;
    for (const QVariant& row : rows) {
        const QVariantMap map = row.toMap();
        DanmakuData record;
        record.timeStamp = map.value(QStringLiteral("at")).toDateTime().toMSecsSinceEpoch() * 1000;
        record.sender = UserFromMap(map);
        record.content = map.value(QStringLiteral("content")).toString().toStdString();
        records.push_back(std::move(record));
    }
    auto* model = new DanmakuRecordModel();
    model->SetRecords(records);
    QJSEngine::setObjectOwnership(model, QJSEngine::JavaScriptOwnership);
    return model;
}

QObject* PageTestSeeder::rankingModel(int rankingType, const QVariantList& rows) const
{
#ifdef CORVALEN_HAS_STATISTICS_MODELS
    auto* model = new GifiModel();
    model->SetRankingType(rankingType);
    for (const QVariant& row : rows) {
        const QVariantMap map = row.toMap();
        model->AddRow(map.value(QStringLiteral("uid")).toULongLong(),  // exact for decimal text
                      map.value(QStringLiteral("name")).toString().toStdString(),
                      map.value(QStringLiteral("value")).toDouble());
    }
    QJSEngine::setObjectOwnership(model, QJSEngine::JavaScriptOwnership);
    return model;
#else
    return nullptr;
#endif
}

QObject* PageTestSeeder::signInModel(const QVariantList& rows) const
{
#ifdef CORVALEN_HAS_STATISTICS_MODELS
    auto* model = new SignInModel();
    for (const QVariant& row : rows) {
        const QVariantMap map = row.toMap();
        SignInUserData record;
        record.user = UserFromMap(map);
        record.streakDays = map.value(QStringLiteral("streak")).toInt();
        record.lastSignInTimeStamp = map.value(QStringLiteral("at")).toDateTime().toMSecsSinceEpoch() * 1000;
        model->AddRow(record);
    }
    QJSEngine::setObjectOwnership(model, QJSEngine::JavaScriptOwnership);
    return model;
#else
    return nullptr;
#endif
}

void PageTestSeeder::addDanmaku(const QString& user, const QString& text, int guardLevel)
{
    DanmakuModel::Instance()->addMessage(user, text, guardLevel);
}

void PageTestSeeder::setPkOpponent(const QVariantMap& opponent, const QVariantList& audiences)
{
    std::vector<User> list;
    for (const QVariant& entry : audiences) list.push_back(UserFromMap(entry.toMap()));
    auto* pk = PkOppositeHomepage::GetInstance();
    pk->SetOppositeUser(UserFromMap(opponent));
    pk->SetOppositeAnchorAudiences(std::move(list));
    pk->Update();
}

int PageTestSeeder::settingsSaveCount() const { return settingsSaves_; }

bool PageTestSeeder::loadSettings(const QString& document)
{
    const auto parsed = nlohmann::json::parse(document.toStdString(), nullptr, /*allow_exceptions=*/false);
    return !parsed.is_discarded() && Config::GetInstance().LoadFromJson(parsed);
}

QString PageTestSeeder::lastSavedSettings() const { return lastSavedSettings_; }

void PageTestSeeder::RecordSettingsUpload(const std::string& document)
{
    ++settingsSaves_;
    lastSavedSettings_ = QString::fromStdString(document);
}

void PageTestSeeder::logWithoutFile(bool without)
{
    Logger::Options log;
    log.asynchronous = false;
    log.echoToConsole = true;
    if (without) {
        // Not "Log": a settings load makes that folder.
        const std::filesystem::path folder =
            QDir(workingDirectory_).filePath(QStringLiteral("LogFolderIsAFile")).toStdString();
        if (!std::filesystem::exists(folder)) std::ofstream(folder) << "not a folder\n";
        log.file = folder / "log-1.txt";
    }
    Logger::Init(log);
}

QString PageTestSeeder::workingDirectory() const { return workingDirectory_; }

QStringList PageTestSeeder::filesIn(const QString& folder) const
{
    return QDir(QDir(workingDirectory_).filePath(folder)).entryList(QDir::Files, QDir::Name);
}

QUrl PageTestSeeder::pictureUrl() const
{
    const QString path = QDir(workingDirectory_).filePath(QStringLiteral("avatar.png"));
    if (!QFile::exists(path)) {
        QImage picture(64, 64, QImage::Format_ARGB32);
        picture.fill(QColor(QStringLiteral("#e8a798")));
        picture.save(path);
    }
    return QUrl::fromLocalFile(path);
}
