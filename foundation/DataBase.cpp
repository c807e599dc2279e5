#include "DataBase.h"

#include "Clock.h"
#include "Config.h"
#include "ConnectionLock.h"
#include "DataBaseBusyWait.h"
#include "DataBaseReaders.h"
#include "EncryptedDatabase.h"
#include "LogThrottle.h"
#include "Logger.h"
#include "PoolWaitCheck.h"
#include "SqlRow.h"
#include "SqlRows.h"

#include <fmt/format.h>

#include <algorithm>
#include <exception>

namespace {

// The enciphered key of "database.sqlite"; "historyDatabaseKey" replaces it.
constexpr const char* kBuiltInKey = "rPMeF7BB4MyIWTOCwNrOv6kjZ+2uTYJJe/4ASPRPw0ATXpADcrfo6+WIEF3yiIaM";

std::int64_t Signed(std::uint64_t value) { return static_cast<std::int64_t>(value); }

User RowUser(std::int64_t uid, const std::string& uname)
{
    User user;
    user.SetUid(static_cast<std::uint64_t>(uid));
    user.SetUname(uname);
    return user;
}

std::uint64_t RoomId() { return Config::GetInstance().GetRoomId(); }

GiftData MapGift(SQLite::Statement& row)
{
    GiftData gift;
    gift.timeStamp = row.getColumn(0).getInt64();
    gift.giftName = row.getColumn(1).getString();
    gift.giftPrice = row.getColumn(2).getInt();
    gift.giftCount = row.getColumn(3).getInt();
    gift.sender = RowUser(row.getColumn(5).getInt64(), row.getColumn(4).getString());
    return gift;
}

BlindBoxData MapBlindBox(SQLite::Statement& row)
{
    BlindBoxData box;
    box.timeStamp = row.getColumn(0).getInt64();
    box.giftName = row.getColumn(1).getString();
    box.giftPrice = row.getColumn(2).getInt();
    box.giftCount = row.getColumn(3).getInt();
    box.originalGiftName = row.getColumn(4).getString();
    box.originalGiftPrice = row.getColumn(5).getInt();
    box.sender = RowUser(row.getColumn(7).getInt64(), row.getColumn(6).getString());
    return box;
}

DanmakuData MapDanmaku(SQLite::Statement& row)
{
    DanmakuData danmaku;
    danmaku.timeStamp = row.getColumn(0).getInt64();
    danmaku.content = row.getColumn(1).getString();
    danmaku.sender = RowUser(row.getColumn(3).getInt64(), row.getColumn(2).getString());
    return danmaku;
}

SqlRows::Bind BindRange(std::uint64_t from, std::uint64_t to)
{
    return [=](SQLite::Statement& s) {
        s.bind(1, Signed(from));
        s.bind(2, Signed(to));
    };
}

SqlRows::Bind BindRangeAndUid(std::uint64_t from, std::uint64_t to, std::uint64_t uid)
{
    return [=](SQLite::Statement& s) {
        s.bind(1, Signed(from));
        s.bind(2, Signed(to));
        s.bind(3, Signed(uid));
    };
}

// One read on a connection lent by `readers` for its length; an empty list
// on failure (logged as "<failure>: <library text>").
template <typename Record>
std::vector<Record> ReadRows(DataBaseReaders& readers, const char* failure, const std::string& sql,
                             const SqlRows::Bind& bind, const std::function<Record(SQLite::Statement&)>& map)
{
    try {
        const auto reader = readers.Borrow();
        return SqlRows::ReadAll<Record>(*reader, failure, sql, bind, map);
    } catch (const std::exception& e) {
        LOG_THROTTLED(LogLevel::Error, "{}: {}", failure, e.what());
        return {};
    }
}

std::atomic<DataBase*> gProcessDatabase{nullptr};

// A history row of `user` for the current room's `table`.
HistoryRow RowOf(HistoryRow::Table table, const User& user)
{
    HistoryRow row;
    row.table = table;
    row.room = RoomId();
    row.uname = user.GetUname();
    row.uid = Signed(user.GetUid());
    return row;
}

}  // namespace

DataBase& DataBase::GetInstance()
{
    // Destroyed at a normal exit, which commits the rows still queued.
    static DataBase instance(kFileName);
    static const bool published = (gProcessDatabase.store(&instance), true);
    (void)published;
    return instance;
}

DataBase::DataBase(std::string fileName)
    : fileName_(std::move(fileName)),
      db_(EncryptedDatabase::Open(fileName_, "historyDatabaseKey", kBuiltInKey,
                                  EncryptedDatabase::Journal::WriteAheadLog)),
      writer_(std::make_unique<HistoryWriter>(EncryptedDatabase::Open(fileName_, "historyDatabaseKey", kBuiltInKey,
                                                                      EncryptedDatabase::Journal::WriteAheadLog))),
      readers_(std::make_unique<DataBaseReaders>(
          [file = fileName_] { return EncryptedDatabase::OpenReader(file, "historyDatabaseKey", kBuiltInKey); },
          // Reads that overlapped may have kept the log from restarting.
          [writer = writer_.get()] { writer->CheckpointLog(); }))
{
    busyWait_ = std::make_unique<DataBaseBusyWait>(db_.getHandle(),
                                                   std::chrono::milliseconds(EncryptedDatabase::kBusyTimeoutMs));
    writer_->OnKeyedRowEnded([this](const HistoryRow& row, bool written) { OnKeyedRowEnded(row, written); });
}

bool DataBase::CommitPending(std::chrono::milliseconds limit, const std::source_location& caller)
{
    if (writer_->Flush(limit, caller)) return true;
    std::size_t signIns = 0;
    {
        std::lock_guard lock(queuedMutex_);
        signIns = queuedSignIns_.size();
    }
    // The quit ends the process after this line: the writer's own end, which
    // says the same, never comes. A room's tables left unmade lose nothing:
    // the next start makes them.
    const std::uint64_t rows = writer_->Waiting();
    if (rows == 0)
        LOG_WARNING(
            "A room's tables not made within {} ms: another program holds the database's write lock; the "
            "next start makes them",
            limit.count());
    else if (signIns == 0)
        LOG_ERROR("History rows not committed within {} ms: {} rows still wait, lost if the process ends now",
                  limit.count(), rows);
    else
        LOG_ERROR(
            "History rows not committed within {} ms: {} rows still wait, lost if the process ends now; {} of "
            "them are sign-ins already answered to their viewers, whose streaks are not stored",
            limit.count(), rows, signIns);
    std::lock_guard lock(configMutex_);
    if (!queuedConfigs_.empty())
        LOG_ERROR("The settings row waits among them: the last settings change is lost if the process ends now");
    return false;
}

bool DataBase::FlushPending(std::chrono::milliseconds limit, const std::source_location& caller)
{
    PoolWaitCheck::Check("DataBase::FlushPending", caller);  // a wait also when nothing is open yet
    DataBase* const database = gProcessDatabase.load();
    if (database == nullptr) return true;
    const auto until = std::chrono::steady_clock::now() + limit;
    if (!database->CommitPending(limit, caller)) return false;
    // The quit ends the process without destroying the writer: the log is
    // copied into the file here, so that the file alone holds the run's
    // rows, also while another program keeps the log from being removed.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (!database->writer_->CopyLogIntoFile(std::max(left, std::chrono::milliseconds(0)), caller))
        LOG_WARNING("The history log was not copied into the file within the flush's {} ms", limit.count());
    return true;
}

bool DataBase::CreateTables()
{
    PushTables(RoomId());
    return true;
}

void DataBase::PushTables(std::uint64_t room)
{
    HistoryRow row;
    row.table = HistoryRow::Table::Tables;
    row.room = room;
    // A room whose tables are in the file reads them meanwhile; one without
    // answers from what waits until the writer has made them.
    const bool made = TablesMade(row.room);
    // Held over the push: the writer's report of the row cannot come before the note.
    std::lock_guard lock(queuedMutex_);
    tablesAsked_.insert(row.room);
    if (!made) queuedTables_.insert(row.room);
    writer_->Push(std::move(row));
}

void DataBase::AskTables(std::uint64_t room)
{
    {
        std::lock_guard lock(queuedMutex_);
        if (tablesAsked_.count(room) != 0) return;
    }
    // A room joined without CreateTables (changed while the robot runs).
    PushTables(room);
}

void DataBase::PushRow(HistoryRow row)
{
    AskTables(row.room);
    writer_->Push(std::move(row));
}

bool DataBase::TablesMade(std::uint64_t room)
{
    try {
        // A read: never waits for another program's write lock.
        const auto reader = readers_->Borrow();
        SQLite::Statement statement(*reader, "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = ?;");
        statement.bind(1, fmt::format("signInUser_{}", room));  // the room's tables are made together
        return statement.executeStep() && statement.getColumn(0).getInt() > 0;
    } catch (const std::exception& e) {
        LOG_WARNING("Failed to look for the tables of room {}: {}", room, e.what());
        return false;
    }
}

bool DataBase::TablesWait(std::uint64_t room)
{
    std::lock_guard lock(queuedMutex_);
    return queuedTables_.count(room) != 0;
}

DataBase::~DataBase()
{
    DataBase* self = this;
    gProcessDatabase.compare_exchange_strong(self, nullptr);
    // The writer's last rows reach OnKeyedRowEnded, which needs the members after it.
    readers_.reset();
    writer_.reset();
}

template <typename Record>
void DataBase::PushKeyed(HistoryRow row, std::map<Key, Queued<Record>>& queued, Record record)
{
    const Key key{row.room, static_cast<std::uint64_t>(row.uid)};
    AskTables(row.room);
    // Held over the push: the writer's report of the row cannot come before the note.
    std::lock_guard lock(queuedMutex_);
    const std::int64_t stamp = writer_->Push(std::move(row));
    queued[key] = Queued<Record>{stamp, std::move(record)};
}

void DataBase::OnKeyedRowEnded(const HistoryRow& row, bool written)
{
    if (row.table == HistoryRow::Table::Config) {
        std::function<void()> done;
        {
            std::lock_guard lock(configMutex_);
            // A newer text of the account still waits behind this one.
            const auto found = queuedConfigs_.find(static_cast<std::uint64_t>(row.uid));
            if (found == queuedConfigs_.end() || found->second.stamp != row.timeStamp) return;
            if (written) done = std::move(found->second.written);
            queuedConfigs_.erase(found);
        }
        // Said on its own line: the history rows' failures are held back to one a second.
        if (written)
            LOG_INFO("The settings row was written once the database's lock went");
        else
            LOG_ERROR("The settings row could not be written: the last settings change is not stored");
        if (done) done();
        return;
    }
    if (row.table == HistoryRow::Table::Tables) {
        std::lock_guard lock(queuedMutex_);
        // Made (or failed for good, logged): the reads go to the file again.
        queuedTables_.erase(row.room);
        return;
    }
    const Key key{row.room, static_cast<std::uint64_t>(row.uid)};
    const auto forget = [&](auto& queued) {
        // A later row of the same viewer stays noted until it ends too.
        const auto found = queued.find(key);
        if (found != queued.end() && found->second.stamp == row.timeStamp) queued.erase(found);
    };
    {
        std::lock_guard lock(queuedMutex_);
        if (row.table == HistoryRow::Table::SignInUser)
            forget(queuedSignIns_);
        else
            forget(queuedSenders_);
    }
    if (!written && row.table == HistoryRow::Table::SendGiftUser) {
        std::lock_guard lock(facesMutex_);
        faceUrls_.erase(key);  // read again: the URL noted was not stored
    }
}

bool DataBase::AddGift(const std::string& giftName, std::int32_t giftPrice, std::int32_t giftCount, const User& sender)
{
    HistoryRow row = RowOf(HistoryRow::Table::Gift, sender);
    row.name = giftName;
    row.price = giftPrice;
    row.count = giftCount;
    PushRow(std::move(row));
    return true;
}

bool DataBase::AddBlindBox(const std::string& giftName, std::int32_t giftPrice, std::int32_t giftCount,
                           const std::string& originalGiftName, std::int32_t originalGiftPrice, const User& sender)
{
    HistoryRow row = RowOf(HistoryRow::Table::BlindBox, sender);
    row.name = giftName;
    row.price = giftPrice;
    row.count = giftCount;
    row.originalName = originalGiftName;
    row.originalPrice = originalGiftPrice;
    PushRow(std::move(row));
    return true;
}

bool DataBase::AddDanmaku(const std::string& content, const User& sender)
{
    HistoryRow row = RowOf(HistoryRow::Table::Danmaku, sender);
    row.name = content;
    PushRow(std::move(row));
    return true;
}

bool DataBase::AddEnterRoomUser(const User& user)
{
    HistoryRow row = RowOf(HistoryRow::Table::EnterRoomUser, user);
    PushRow(std::move(row));
    return true;
}

std::vector<GiftData> DataBase::GetGifts(std::uint64_t from, std::uint64_t to)
{
    if (TablesWait(RoomId())) return {};
    return ReadRows<GiftData>(*readers_, "Failed to get gifts",
                              fmt::format("SELECT timeStamp, giftName, giftPrice, giftCount, sendUserName, sendUserUID "
                                          "FROM gifts_{} WHERE timeStamp >= ? AND timeStamp <= ?;",
                                          RoomId()),
                              BindRange(from, to), MapGift);
}

std::vector<GiftData> DataBase::GetGiftsByUid(std::uint64_t from, std::uint64_t to, std::uint64_t uid)
{
    if (TablesWait(RoomId())) return {};
    return ReadRows<GiftData>(*readers_, "Failed to get gifts",
                              fmt::format("SELECT timeStamp, giftName, giftPrice, giftCount, sendUserName, sendUserUID "
                                          "FROM gifts_{} WHERE timeStamp >= ? AND timeStamp <= ? AND sendUserUID == ?;",
                                          RoomId()),
                              BindRangeAndUid(from, to, uid), MapGift);
}

std::vector<BlindBoxData> DataBase::GetBlindBoxes(std::uint64_t from, std::uint64_t to)
{
    if (TablesWait(RoomId())) return {};
    return ReadRows<BlindBoxData>(*readers_, "Failed to get blind boxes",
                                  fmt::format("SELECT timeStamp, giftName, giftPrice, giftCount, originalGiftName, "
                                              "originalGiftPrice, sendUserName, sendUserUID FROM blindBox_{} WHERE "
                                              "timeStamp >= ? AND timeStamp <= ?;",
                                              RoomId()),
                                  BindRange(from, to), MapBlindBox);
}

std::vector<BlindBoxData> DataBase::GetBlindBoxesByUid(std::uint64_t from, std::uint64_t to, std::uint64_t uid)
{
    if (TablesWait(RoomId())) return {};
    return ReadRows<BlindBoxData>(*readers_, "Failed to get blind boxes",
                                  fmt::format("SELECT timeStamp, giftName, giftPrice, giftCount, originalGiftName, "
                                              "originalGiftPrice, sendUserName, sendUserUID FROM blindBox_{} WHERE "
                                              "timeStamp >= ? AND timeStamp <= ? AND sendUserUID == ?;",
                                              RoomId()),
                                  BindRangeAndUid(from, to, uid), MapBlindBox);
}

std::vector<DanmakuData> DataBase::GetDanmakus(std::uint64_t from, std::uint64_t to)
{
    if (TablesWait(RoomId())) return {};
    return ReadRows<DanmakuData>(*readers_, "Failed to get danmakus",
                                 fmt::format("SELECT timeStamp, content, sendUserName, sendUserUID FROM danmaku_{} "
                                             "WHERE timeStamp >= ? AND timeStamp <= ?;",
                                             RoomId()),
                                 BindRange(from, to), MapDanmaku);
}

std::vector<DanmakuData> DataBase::GetDanmakusByContent(std::uint64_t from, std::uint64_t to, const std::string& text)
{
    if (TablesWait(RoomId())) return {};
    const std::string pattern = fmt::format("%{}%", text);
    return ReadRows<DanmakuData>(
        *readers_, "Failed to get danmakus by content",
        fmt::format("SELECT timeStamp, content, sendUserName, sendUserUID FROM danmaku_{} "
                    "WHERE timeStamp >= ? AND timeStamp <= ? AND content LIKE ?;",
                    RoomId()),
        [&](SQLite::Statement& s) {
            s.bind(1, Signed(from));
            s.bind(2, Signed(to));
            s.bind(3, pattern);
        },
        MapDanmaku);
}

bool DataBase::ForEachGift(std::uint64_t from, std::uint64_t to, GiftRowView::Columns columns,
                           const std::function<void(const GiftRowView&)>& visit)
{
    if (TablesWait(RoomId())) return true;
    const bool senders = columns == GiftRowView::Columns::AmountsAndSenders;
    try {
        const auto reader = readers_->Borrow();
        // The lent connection is this read's alone: no lock around it. The
        // stamps bound the scan of the table's key; visit sees only the rows
        // inside.
        SqlRow::ForEach(reader->getHandle(),
                        fmt::format("SELECT 0 FROM gifts_{1} "
                                    "WHERE timeStamp >= ? AND timeStamp <= ? AND visit(giftPrice, giftCount{0});",
                                    senders ? ", sendUserUID, sendUserName" : "", RoomId()),
                        {Signed(from), Signed(to)}, [&](const SqlRow& row) { visit(GiftRowView(row, senders)); });
        return true;
    } catch (const std::exception& e) {
        LOG_ERROR("Failed to get gifts: {}", e.what());
        return false;
    }
}

SendGiftUserData DataBase::GetSendGiftUser(std::uint64_t uid)
{
    const Key key{RoomId(), uid};
    {
        std::lock_guard lock(queuedMutex_);
        if (const auto found = queuedSenders_.find(key); found != queuedSenders_.end()) return found->second.record;
    }
    if (TablesWait(key.first)) return {};
    try {
        const auto reader = readers_->Borrow();
        SQLite::Statement statement(*reader, fmt::format("SELECT sendUserName, faceURL, faceBase64, updateTimeStamp "
                                                         "FROM sendGiftUser_{} WHERE sendUserUID = ?;",
                                                         key.first));
        statement.bind(1, Signed(uid));
        if (!statement.executeStep()) {
            LOG_DEBUG("Send gift user not found");
            return {};
        }
        SendGiftUserData data;
        data.sender = RowUser(Signed(uid), statement.getColumn(0).getString());
        data.faceURL = statement.getColumn(1).getString();
        data.faceBase64 = statement.getColumn(2).getString();
        data.updateTimeStamp = statement.getColumn(3).getInt64();
        return data;
    } catch (const std::exception& e) {
        LOG_THROTTLED(LogLevel::Error, "Failed to get send gift user data: {}", e.what());
        return {};
    }
}

std::string DataBase::GetSendGiftUserFaceUrl(std::uint64_t uid)
{
    const Key key{RoomId(), uid};
    {
        std::lock_guard lock(facesMutex_);
        if (const auto found = faceUrls_.find(key); found != faceUrls_.end()) return found->second;
    }
    {
        std::lock_guard lock(queuedMutex_);
        if (const auto found = queuedSenders_.find(key); found != queuedSenders_.end())
            return found->second.record.faceURL;
    }
    if (TablesWait(key.first)) return {};
    std::string url;
    try {
        const auto reader = readers_->Borrow();
        SQLite::Statement statement(
            *reader, fmt::format("SELECT faceURL FROM sendGiftUser_{} WHERE sendUserUID = ?;", key.first));
        statement.bind(1, Signed(uid));
        if (statement.executeStep()) url = statement.getColumn(0).getString();
    } catch (const std::exception& e) {
        LOG_THROTTLED(LogLevel::Error, "Failed to get send gift user data: {}", e.what());
        return {};
    }
    std::lock_guard lock(facesMutex_);
    if (faceUrls_.size() >= kMaxRememberedFaces) faceUrls_.clear();
    // An upsert while the read ran has noted the newer URL: it stays.
    return faceUrls_.emplace(key, std::move(url)).first->second;
}

bool DataBase::UpsertSendGiftUser(const User& sender, const std::string& faceURL, const std::string& faceBase64)
{
    HistoryRow row = RowOf(HistoryRow::Table::SendGiftUser, sender);
    row.name = faceURL;
    row.picture = faceBase64;
    row.at = static_cast<std::int64_t>(NowMicroseconds());
    SendGiftUserData record;
    record.updateTimeStamp = row.at;
    record.sender = RowUser(row.uid, row.uname);
    record.faceURL = faceURL;
    record.faceBase64 = faceBase64;
    const Key key{row.room, sender.GetUid()};
    PushKeyed(std::move(row), queuedSenders_, std::move(record));
    std::lock_guard lock(facesMutex_);
    faceUrls_[key] = faceURL;
    return true;
}

SignInUserData DataBase::GetSignInUser(const User& user) { return FindSignInUser(user).value_or(SignInUserData{}); }

std::optional<SignInUserData> DataBase::FindSignInUser(const User& user)
{
    const Key key{RoomId(), user.GetUid()};
    {
        std::lock_guard lock(queuedMutex_);
        if (const auto found = queuedSignIns_.find(key); found != queuedSignIns_.end()) return found->second.record;
    }
    if (TablesWait(key.first)) return SignInUserData{};
    try {
        const auto reader = readers_->Borrow();
        SQLite::Statement statement(*reader, fmt::format("SELECT signInUserName, streakDays, lastSignInTimeStamp "
                                                         "FROM signInUser_{} WHERE signInUserUID = ?;",
                                                         key.first));
        statement.bind(1, Signed(user.GetUid()));
        if (!statement.executeStep()) {
            LOG_DEBUG("Sign-in user not found");
            return SignInUserData{};
        }
        SignInUserData data;
        data.user = RowUser(Signed(user.GetUid()), statement.getColumn(0).getString());
        data.streakDays = statement.getColumn(1).getInt();
        data.lastSignInTimeStamp = statement.getColumn(2).getInt64();
        return data;
    } catch (const std::exception& e) {
        LOG_THROTTLED(LogLevel::Error, "Failed to get sign-in user data: {}", e.what());
        return std::nullopt;
    }
}

std::vector<SignInUserData> DataBase::GetAllSignInUsers()
{
    const std::uint64_t room = RoomId();
    // Taken before the read: a row written meanwhile is in one or the other.
    std::vector<SignInUserData> queued;
    bool unmade = false;
    {
        std::lock_guard lock(queuedMutex_);
        for (const auto& [key, entry] : queuedSignIns_)
            if (key.first == room) queued.push_back(entry.record);
        unmade = queuedTables_.count(room) != 0;
    }
    std::vector<SignInUserData> rows;
    if (!unmade)
        rows = ReadRows<SignInUserData>(
            *readers_, "Failed to get sign-in users",
            fmt::format("SELECT signInUserUID, signInUserName, streakDays, lastSignInTimeStamp FROM signInUser_{};",
                        room),
            SqlRows::BindNothing, [](SQLite::Statement& row) {
                SignInUserData data;
                data.user = RowUser(row.getColumn(0).getInt64(), row.getColumn(1).getString());
                data.streakDays = row.getColumn(2).getInt();
                data.lastSignInTimeStamp = row.getColumn(3).getInt64();
                return data;
            });
    const auto byUid = [](const SignInUserData& a, const SignInUserData& b) {
        return a.user.GetUid() < b.user.GetUid();
    };
    std::sort(rows.begin(), rows.end(), byUid);
    for (auto& record : queued) {
        const auto at = std::lower_bound(rows.begin(), rows.end(), record, byUid);
        if (at != rows.end() && at->user.GetUid() == record.user.GetUid())
            *at = std::move(record);
        else
            rows.insert(at, std::move(record));
    }
    return rows;
}

bool DataBase::UpsertSignInUser(const User& user, std::int32_t streakDays)
{
    HistoryRow row = RowOf(HistoryRow::Table::SignInUser, user);
    row.count = streakDays;
    row.at = static_cast<std::int64_t>(NowMicroseconds());
    SignInUserData record;
    record.lastSignInTimeStamp = row.at;
    record.user = RowUser(row.uid, row.uname);
    record.streakDays = streakDays;
    PushKeyed(std::move(row), queuedSignIns_, std::move(record));
    return true;
}

void DataBase::CreateConfigTable()
{
    const ConnectionLock statementLock(db_.getHandle());
    db_.exec(kCreateConfigTable);
}

std::string DataBase::GetConfig(std::uint64_t uid, const std::source_location& caller)
{
    // A wait for another program's lock, whether or not one is held now.
    PoolWaitCheck::CheckDatabaseWait("DataBase::GetConfig", caller);
    const DataBaseBusyWait::Waiting waiting("DataBase::GetConfig", caller);
    {
        std::lock_guard lock(configMutex_);
        if (const auto found = queuedConfigs_.find(uid); found != queuedConfigs_.end()) return found->second.text;
    }
    try {
        // A new database has no settings yet: that is no error.
        CreateConfigTable();
        const ConnectionLock statementLock(db_.getHandle());
        SQLite::Statement statement(db_, "SELECT jsonConfig FROM config WHERE uid = ?;");
        statement.bind(1, Signed(uid));
        if (!statement.executeStep()) return {};
        return statement.getColumn(0).getString();
    } catch (const std::exception& e) {
        LOG_ERROR("Failed to load config: {}", e.what());
        throw;
    }
}

bool DataBase::SaveConfig(std::uint64_t uid, const std::string& jsonConfig, std::function<void()> written)
{
    std::unique_lock lock(configMutex_);
    // Behind a text of the account that waits: never written before it.
    if (queuedConfigs_.count(uid) == 0) {
        switch (WriteConfigNow(uid, jsonConfig)) {
        case ConfigWrite::Written:
            lock.unlock();
            if (written) written();
            return true;
        case ConfigWrite::Failed: return false;
        case ConfigWrite::Locked: break;
        }
        // Also met while the history writer commits a batch: then for a moment only.
        LOG_INFO("The settings row waits for the history database's write lock: it is written once the lock goes");
    }
    HistoryRow row;
    row.table = HistoryRow::Table::Config;
    row.uid = Signed(uid);
    row.name = jsonConfig;
    // Noted under the lock the writer's report of the row takes: the report cannot come first.
    const std::int64_t stamp = writer_->Push(std::move(row));
    queuedConfigs_[uid] = QueuedConfig{stamp, jsonConfig, std::move(written)};
    return true;
}

DataBase::ConfigWrite DataBase::WriteConfigNow(std::uint64_t uid, const std::string& jsonConfig)
{
    try {
        // A statement of another thread inside the connection may be waiting for the lock itself.
        const ConnectionLock statementLock(db_.getHandle(), std::try_to_lock);
        if (!statementLock.OwnsLock()) return ConfigWrite::Locked;
        const DataBaseBusyWait::NoWait noWait;
        db_.exec(kCreateConfigTable);  // the settings may be saved before the room's tables exist
        SQLite::Statement statement(db_, "INSERT OR REPLACE INTO config (uid, jsonConfig) VALUES (?, ?);");
        statement.bind(1, Signed(uid));
        statement.bind(2, jsonConfig);
        const int changed = statement.exec();
        if (changed == 1) return ConfigWrite::Written;
        LOG_ERROR("Failed to save config: SQLite returned {}", changed);
    } catch (const SQLite::Exception& e) {
        if (SqlRows::MetLock(e)) return ConfigWrite::Locked;
        LOG_ERROR("Failed to save config: {}", e.what());
    } catch (const std::exception& e) {
        LOG_ERROR("Failed to save config: {}", e.what());
    }
    return ConfigWrite::Failed;
}
