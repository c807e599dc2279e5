#include "DataBase.h"

#include "Clock.h"
#include "Config.h"
#include "DataBaseReaders.h"
#include "EncryptedDatabase.h"
#include "LogThrottle.h"
#include "Logger.h"
#include "PoolWaitCheck.h"
#include "SqlLike.h"
#include "SqlRow.h"
#include "SqlRows.h"

#include <fmt/format.h>

#include <algorithm>
#include <exception>
#include <filesystem>

namespace {

// The enciphered key of "database.sqlite"; "historyDatabaseKey" replaces it.
constexpr const char* kBuiltInKey = "rPMeF7BB4MyIWTOCwNrOv6kjZ+2uTYJJe/4ASPRPw0ATXpADcrfo6+WIEF3yiIaM";

constexpr auto kJournal = EncryptedDatabase::Journal::WriteAheadLog;
constexpr int kBusy = 5;  // SQLITE_BUSY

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

constexpr const char* kGiftColumns = "timeStamp, giftName, giftPrice, giftCount, sendUserName, sendUserUID";
constexpr const char* kBlindBoxColumns =
    "timeStamp, giftName, giftPrice, giftCount, originalGiftName, originalGiftPrice, sendUserName, sendUserUID";
constexpr const char* kDanmakuColumns = "timeStamp, content, sendUserName, sendUserUID";

// Binds the third parameter of a range read (after its two stamps).
template <typename Value>
SqlRows::Bind BindThird(Value value)
{
    return [value = std::move(value)](SQLite::Statement& s) { s.bind(3, value); };
}

// One read on a connection lent by `borrow` for its length, every row
// mapped; nothing (never a part) on failure, logged as "<failure>: <library
// text>" at most once a second (a read may answer a viewer's keyword).
template <typename Record>
std::optional<std::vector<Record>> ReadRows(const std::function<std::shared_ptr<SQLite::Database>()>& borrow,
                                            const char* failure, const std::string& sql, const SqlRows::Bind& bind,
                                            const std::function<Record(SQLite::Statement&)>& map)
{
    try {
        const auto reader = borrow();
        SQLite::Statement statement = SqlRows::Prepare(*reader, sql);
        bind(statement);
        std::vector<Record> records;
        while (SqlRows::Step(*reader, statement)) records.push_back(map(statement));
        return records;
    } catch (const std::exception& e) {
        LOG_THROTTLED(LogLevel::Error, "{}: {}", failure, e.what());
        return std::nullopt;
    }
}

std::atomic<DataBase*> gProcessDatabase{nullptr};

// The settings text of `uid` in the file; empty when there is none. Throws
// SQLite::Exception.
std::string ConfigRow(SQLite::Database& db, std::uint64_t uid)
{
    // A new database has no settings yet: that is no error.
    SQLite::Statement table(db, "SELECT count(*) FROM sqlite_master WHERE name = 'config';");
    if (!table.executeStep() || table.getColumn(0).getInt() == 0) return {};
    SQLite::Statement statement(db, "SELECT jsonConfig FROM config WHERE uid = ?;");
    statement.bind(1, Signed(uid));
    if (!statement.executeStep()) return {};
    return statement.getColumn(0).getString();
}

// A history row of `user` for the current room's `table`.
DatabaseRow RowOf(DatabaseRow::Table table, const User& user)
{
    DatabaseRow row;
    row.table = table;
    row.room = RoomId();
    row.uname = user.GetUname();
    row.uid = Signed(user.GetUid());
    return row;
}

// The records of a sign-in or avatar row waiting for the writer.
SignInUserData SignInRecord(const DatabaseRow& row)
{
    SignInUserData record;
    record.user = RowUser(row.uid, row.uname);
    record.streakDays = row.count;
    record.lastSignInTimeStamp = row.at;
    return record;
}

SendGiftUserData SenderRecord(const DatabaseRow& row)
{
    SendGiftUserData record;
    record.sender = RowUser(row.uid, row.uname);
    record.faceURL = row.url;
    record.faceBase64 = row.picture;
    record.updateTimeStamp = row.at;
    return record;
}

// The records of the stamped rows waiting for the writer, as MapGift,
// MapBlindBox and MapDanmaku read them from the file.
GiftData GiftRecord(const DatabaseRow& row)
{
    GiftData gift;
    gift.timeStamp = row.timeStamp;
    gift.giftName = row.name;
    gift.giftPrice = static_cast<std::int32_t>(row.price);
    gift.giftCount = row.count;
    gift.sender = RowUser(row.uid, row.uname);
    return gift;
}

BlindBoxData BlindBoxRecord(const DatabaseRow& row)
{
    BlindBoxData box;
    box.timeStamp = row.timeStamp;
    box.giftName = row.name;
    box.giftPrice = static_cast<std::int32_t>(row.price);
    box.giftCount = row.count;
    box.originalGiftName = row.originalName;
    box.originalGiftPrice = row.originalPrice;
    box.sender = RowUser(row.uid, row.uname);
    return box;
}

DanmakuData DanmakuRecord(const DatabaseRow& row)
{
    DanmakuData danmaku;
    danmaku.timeStamp = row.timeStamp;
    danmaku.content = row.name;
    danmaku.sender = RowUser(row.uid, row.uname);
    return danmaku;
}

// A waiting row's test for the reads of one viewer's rows.
DatabaseWriter::Keep OfViewer(std::uint64_t uid)
{
    return [uid = Signed(uid)](const DatabaseRow& row) { return row.uid == uid; };
}

// The stamps of rows waiting for the writer, ascending (as WaitingRows hands them).
std::vector<std::int64_t> StampsOf(const std::vector<DatabaseRow>& waiting)
{
    std::vector<std::int64_t> stamps;
    stamps.reserve(waiting.size());
    for (const DatabaseRow& row : waiting) stamps.push_back(row.timeStamp);
    return stamps;
}

// The rows of a period read from the file with those waiting for the
// writer, in stamp order. The waiting rows were taken before the read: one
// written meanwhile is in both, and taken once.
template <typename Record>
std::vector<Record> Merged(std::vector<Record> read, const std::vector<DatabaseRow>& waiting,
                           Record (*record)(const DatabaseRow&))
{
    if (waiting.empty()) return read;
    const std::vector<std::int64_t> stamps = StampsOf(waiting);
    std::erase_if(read,
                  [&](const Record& row) { return std::binary_search(stamps.begin(), stamps.end(), row.timeStamp); });
    const auto fromFile = static_cast<std::ptrdiff_t>(read.size());
    for (const DatabaseRow& row : waiting) read.push_back(record(row));
    std::inplace_merge(read.begin(), read.begin() + fromFile, read.end(),
                       [](const Record& a, const Record& b) { return a.timeStamp < b.timeStamp; });
    return read;
}

}  // namespace

DataBase& DataBase::GetInstance()
{
    // Destroyed at a normal exit, which commits the rows still queued.
    static DataBase instance(kFileName);
    [[maybe_unused]] static const bool published = (gProcessDatabase.store(&instance), true);
    return instance;
}

// Nothing waits for the file here: an older file (rollback journal) that
// another program reads or locks is switched to the write-ahead log by the
// writer once the file is free, and a new file gets its header there too,
// before any reader keys it (DataBase::FileMade). The reads meanwhile read
// the file in whichever mode it is in.
DataBase::DataBase(std::string fileName)
    : fileName_(std::move(fileName)),
      readers_(std::make_shared<DataBaseReaders>(
          [file = fileName_] { return EncryptedDatabase::OpenReader(file, "historyDatabaseKey", kBuiltInKey); },
          // Reads that overlapped may have kept the log from restarting.
          [this] { writer_->CheckpointLog(); })),
      writer_(std::make_unique<DatabaseWriter>(
          EncryptedDatabase::Connect(fileName_, "historyDatabaseKey", kBuiltInKey), "history", DatabaseWriter::Timing{},
          [ready = EncryptedDatabase::WriterReady(fileName_, "historyDatabaseKey", kBuiltInKey, kJournal),
           readers = std::weak_ptr<DataBaseReaders>(readers_)](SQLite::Database& db) {
              // The switch holds the file's exclusive lock for a moment: none
              // of our reads may meet it (they never wait), so it waits for
              // none of them, and is tried again after the writer's pause
              // while one is under way. When it goes ahead of another
              // program's reads (DatabaseWriter), a read of ours that begins
              // meanwhile waits for it here, at most that wait's bound.
              const auto pool = readers.lock();
              std::unique_lock<std::mutex> still;
              if (pool && !(still = pool->TryHoldStill()).owns_lock())
                  throw SQLite::Exception("a read of this program's is under way", kBusy);
              ready(db);
              // Read once in the new journal while still held: the log's
              // index is made here, not by a read of ours that opens it
              // first (which would meet that work's lock and fail busy).
              db.exec("SELECT count(*) FROM sqlite_master;");
          }))
{
}

DataBase::~DataBase()
{
    DataBase* self = this;
    gProcessDatabase.compare_exchange_strong(self, nullptr);
    // The writer's last rows run their `ended`, which needs the members after it.
    readers_.reset();
    writer_.reset();
}

bool DataBase::CommitPending(std::chrono::milliseconds limit, Then then, const std::source_location& caller)
{
    return writer_->Finish(limit, then, caller);
}

bool DataBase::FlushPending(std::chrono::milliseconds limit, Then then, const std::source_location& caller)
{
    PoolWaitCheck::Check("DataBase::FlushPending", caller);  // a wait also when nothing is open yet
    DataBase* const database = gProcessDatabase.load();
    return database == nullptr || database->CommitPending(limit, then, caller);
}

bool DataBase::CreateTables()
{
    AskTables(RoomId(), true);
    return true;
}

void DataBase::AskTables(std::uint64_t room, bool again)
{
    {
        std::lock_guard lock(tablesMutex_);
        if (!tablesAsked_.insert(room).second && !again) return;
    }
    DatabaseRow row;
    row.table = DatabaseRow::Table::Tables;
    row.room = room;
    writer_->Push(std::move(row));
}

bool DataBase::PushRow(DatabaseRow row)
{
    AskTables(row.room);
    writer_->Push(std::move(row));
    return true;
}

bool DataBase::FileMade() const
{
    std::error_code missing;
    return std::filesystem::file_size(fileName_, missing) > 0 && !missing;
}

std::optional<bool> DataBase::TablesWait(std::uint64_t room)
{
    const bool asked = [&] {
        std::lock_guard lock(tablesMutex_);
        return tablesAsked_.contains(room);
    }();
    // Asked for in this run and no longer waiting: made.
    if (asked && !writer_->FindWaiting(DatabaseRow::Table::Tables, room, 0)) return false;
    if (!FileMade()) return true;  // a new file: no table yet
    try {
        // A room whose tables are in the file reads them meanwhile; one
        // never joined in this run (typed into the main page, not
        // connected) may have none, and then has no rows: no failed read.
        const auto reader = readers_->Borrow();
        SQLite::Statement statement(*reader, "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = ?;");
        statement.bind(1, fmt::format("signInUser_{}", room));  // the room's tables are made together
        return !statement.executeStep() || statement.getColumn(0).getInt() == 0;
    } catch (const std::exception& e) {
        LOG_WARNING("Failed to look for the tables of room {}: {}", room, e.what());
        return std::nullopt;
    }
}

bool DataBase::AddGift(const std::string& giftName, std::int32_t giftPrice, std::int32_t giftCount, const User& sender)
{
    DatabaseRow row = RowOf(DatabaseRow::Table::Gift, sender);
    row.name = giftName;
    row.price = giftPrice;
    row.count = giftCount;
    return PushRow(std::move(row));
}

bool DataBase::AddBlindBox(const std::string& giftName, std::int32_t giftPrice, std::int32_t giftCount,
                           const std::string& originalGiftName, std::int32_t originalGiftPrice, const User& sender)
{
    DatabaseRow row = RowOf(DatabaseRow::Table::BlindBox, sender);
    row.name = giftName;
    row.price = giftPrice;
    row.count = giftCount;
    row.originalName = originalGiftName;
    row.originalPrice = originalGiftPrice;
    return PushRow(std::move(row));
}

bool DataBase::AddDanmaku(const std::string& content, const User& sender)
{
    DatabaseRow row = RowOf(DatabaseRow::Table::Danmaku, sender);
    row.name = content;
    return PushRow(std::move(row));
}

bool DataBase::AddEnterRoomUser(const User& user) { return PushRow(RowOf(DatabaseRow::Table::EnterRoomUser, user)); }

bool DataBase::AddEnterRoomUser(const User& user, std::uint64_t room)
{
    DatabaseRow row = RowOf(DatabaseRow::Table::EnterRoomUser, user);
    row.room = room;
    return PushRow(std::move(row));
}

template <typename Record>
DataBase::Rows<Record> DataBase::ReadRange(const Range<Record>& range, std::uint64_t from, std::uint64_t to,
                                           const Filter& filter)
{
    const std::uint64_t room = RoomId();
    // Taken before the read: a row whose batch ends meanwhile is read from
    // the file as well, and taken once.
    const std::vector<DatabaseRow> waiting =
        writer_->WaitingRows(range.kind, room, Signed(from), Signed(to), filter.keep);
    const std::optional<bool> tablesWait = TablesWait(room);
    if (!tablesWait) return std::nullopt;  // unread, not empty
    Rows<Record> read = std::vector<Record>{};
    if (!*tablesWait)
        read = ReadRows<Record>([&] { return readers_->Borrow(); }, range.failure,
                                fmt::format("SELECT {} FROM {}_{} WHERE timeStamp >= ? AND timeStamp <= ?{};",
                                            range.columns, range.table, room, filter.sql),
                                [&](SQLite::Statement& s) {
                                    s.bind(1, Signed(from));
                                    s.bind(2, Signed(to));
                                    if (filter.bind) filter.bind(s);
                                },
                                range.map);
    if (!read) return std::nullopt;  // the rows waiting alone are not the period
    return Merged(std::move(*read), waiting, range.record);
}

DataBase::Rows<GiftData> DataBase::GetGifts(std::uint64_t from, std::uint64_t to)
{
    return ReadRange(
        Range<GiftData>{"Failed to get gifts", kGiftColumns, "gifts", DatabaseRow::Table::Gift, MapGift, GiftRecord},
        from, to);
}

DataBase::Rows<GiftData> DataBase::GetGiftsByUid(std::uint64_t from, std::uint64_t to, std::uint64_t uid)
{
    return ReadRange(
        Range<GiftData>{"Failed to get gifts", kGiftColumns, "gifts", DatabaseRow::Table::Gift, MapGift, GiftRecord},
        from, to, {" AND sendUserUID == ?", BindThird(Signed(uid)), OfViewer(uid)});
}

DataBase::Rows<BlindBoxData> DataBase::GetBlindBoxes(std::uint64_t from, std::uint64_t to)
{
    return ReadRange(Range<BlindBoxData>{"Failed to get blind boxes", kBlindBoxColumns, "blindBox",
                                         DatabaseRow::Table::BlindBox, MapBlindBox, BlindBoxRecord},
                     from, to);
}

DataBase::Rows<BlindBoxData> DataBase::GetBlindBoxesByUid(std::uint64_t from, std::uint64_t to, std::uint64_t uid)
{
    return ReadRange(Range<BlindBoxData>{"Failed to get blind boxes", kBlindBoxColumns, "blindBox",
                                         DatabaseRow::Table::BlindBox, MapBlindBox, BlindBoxRecord},
                     from, to, {" AND sendUserUID == ?", BindThird(Signed(uid)), OfViewer(uid)});
}

DataBase::Rows<DanmakuData> DataBase::GetDanmakus(std::uint64_t from, std::uint64_t to)
{
    return ReadRange(Range<DanmakuData>{"Failed to get danmakus", kDanmakuColumns, "danmaku",
                                        DatabaseRow::Table::Danmaku, MapDanmaku, DanmakuRecord},
                     from, to);
}

DataBase::Rows<DanmakuData> DataBase::GetDanmakusByContent(std::uint64_t from, std::uint64_t to,
                                                           const std::string& text)
{
    std::string pattern = fmt::format("%{}%", text);
    DatabaseWriter::Keep matches = [pattern](const DatabaseRow& row) { return SqlLike(pattern, row.name); };
    return ReadRange(Range<DanmakuData>{"Failed to get danmakus by content", kDanmakuColumns, "danmaku",
                                        DatabaseRow::Table::Danmaku, MapDanmaku, DanmakuRecord},
                     from, to, {" AND content LIKE ?", BindThird(std::move(pattern)), std::move(matches)});
}

bool DataBase::ForEachGift(std::uint64_t from, std::uint64_t to, GiftRowView::Columns columns,
                           const std::function<void(const GiftRowView&)>& visit)
{
    const std::uint64_t room = RoomId();
    // Taken before the read: a row written meanwhile is visited once, as waiting.
    const std::vector<DatabaseRow> waiting =
        writer_->WaitingRows(DatabaseRow::Table::Gift, room, Signed(from), Signed(to));
    const std::vector<std::int64_t> stamps = StampsOf(waiting);
    const std::optional<bool> tablesWait = TablesWait(room);
    if (!tablesWait) return false;  // no figure of the period stands
    const bool senders = columns == GiftRowView::Columns::AmountsAndSenders;
    try {
        if (!*tablesWait) {
            const auto reader = readers_->Borrow();
            // The lent connection is this read's alone: no lock around it.
            // The stamps bound the scan of the table's key; visit sees only
            // the rows inside.
            SqlRow::ForEach(
                reader->getHandle(),
                fmt::format("SELECT 0 FROM gifts_{1} WHERE timeStamp >= ? AND timeStamp <= ? "
                            "AND visit(giftPrice, giftCount, timeStamp{0});",
                            senders ? ", sendUserUID, sendUserName" : "", room),
                {Signed(from), Signed(to)}, [&](const SqlRow& row) {
                    const GiftRowView view(row, senders);
                    if (!stamps.empty() && std::binary_search(stamps.begin(), stamps.end(), view.TimeStamp())) return;
                    visit(view);
                });
        }
        // Then the rows waiting for the writer, which came after those this
        // process wrote.
        for (const DatabaseRow& row : waiting)
            visit(GiftRowView(GiftRowView::Waiting{static_cast<std::int32_t>(row.price), row.count,
                                                   static_cast<std::uint64_t>(row.uid), row.uname},
                              senders));
        return true;
    } catch (const std::exception& e) {
        LOG_ERROR("Failed to get gifts: {}", e.what());
        return false;
    }
}

SendGiftUserData DataBase::GetSendGiftUser(std::uint64_t uid)
{
    return FindSendGiftUser(uid).value_or(SendGiftUserData{});
}

std::optional<SendGiftUserData> DataBase::FindSendGiftUser(std::uint64_t uid)
{
    const Key key{RoomId(), uid};
    if (auto waiting = writer_->FindWaiting(DatabaseRow::Table::SendGiftUser, key.first, Signed(uid)))
        return SenderRecord(*waiting);
    const std::optional<bool> tablesWait = TablesWait(key.first);
    if (!tablesWait) return std::nullopt;
    if (*tablesWait) return SendGiftUserData{};
    try {
        const auto reader = readers_->Borrow();
        SQLite::Statement statement(*reader, fmt::format("SELECT sendUserName, faceURL, faceBase64, updateTimeStamp "
                                                         "FROM sendGiftUser_{} WHERE sendUserUID = ?;",
                                                         key.first));
        statement.bind(1, Signed(uid));
        if (!statement.executeStep()) {
            LOG_DEBUG("Send gift user not found");
            return SendGiftUserData{};
        }
        SendGiftUserData data;
        data.sender = RowUser(Signed(uid), statement.getColumn(0).getString());
        data.faceURL = statement.getColumn(1).getString();
        data.faceBase64 = statement.getColumn(2).getString();
        data.updateTimeStamp = statement.getColumn(3).getInt64();
        return data;
    } catch (const std::exception& e) {
        LOG_THROTTLED(LogLevel::Error, "Failed to get send gift user data: {}", e.what());
        return std::nullopt;
    }
}

std::string DataBase::GetSendGiftUserFaceUrl(std::uint64_t uid)
{
    const Key key{RoomId(), uid};
    {
        std::lock_guard lock(facesMutex_);
        if (const auto found = faceUrls_.find(key); found != faceUrls_.end()) return found->second;
    }
    std::optional<SendGiftUserData> sender = FindSendGiftUser(uid);
    if (!sender) return {};
    std::lock_guard lock(facesMutex_);
    if (faceUrls_.size() >= kMaxRememberedFaces) faceUrls_.clear();
    // An upsert while the read ran has noted the newer URL: it stays.
    return faceUrls_.emplace(key, std::move(sender->faceURL)).first->second;
}

bool DataBase::UpsertSendGiftUser(const User& sender, const std::string& faceURL, const std::string& faceBase64)
{
    DatabaseRow row = RowOf(DatabaseRow::Table::SendGiftUser, sender);
    row.url = faceURL;
    row.picture = faceBase64;
    row.at = static_cast<std::int64_t>(NowMicroseconds());
    const Key key{row.room, sender.GetUid()};
    row.ended = [this, key](bool written) {
        if (written) return;
        std::lock_guard lock(facesMutex_);
        faceUrls_.erase(key);  // read again: the URL noted was not stored
    };
    {
        std::lock_guard lock(facesMutex_);
        faceUrls_[key] = faceURL;
    }
    return PushRow(std::move(row));
}

SignInUserData DataBase::GetSignInUser(const User& user) { return FindSignInUser(user).value_or(SignInUserData{}); }

std::optional<SignInUserData> DataBase::FindSignInUser(const User& user)
{
    const Key key{RoomId(), user.GetUid()};
    if (auto waiting = writer_->FindWaiting(DatabaseRow::Table::SignInUser, key.first, Signed(key.second)))
        return SignInRecord(*waiting);
    // A look for the tables that failed is no answer: "never signed in"
    // would restart a long streak.
    const std::optional<bool> tablesWait = TablesWait(key.first);
    if (!tablesWait) return std::nullopt;
    if (*tablesWait) return SignInUserData{};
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

DataBase::Rows<SignInUserData> DataBase::GetAllSignInUsers()
{
    const std::uint64_t room = RoomId();
    // Taken before the read: a row written meanwhile is in one or the other.
    const std::vector<DatabaseRow> queued = writer_->WaitingRows(DatabaseRow::Table::SignInUser, room);
    const std::optional<bool> tablesWait = TablesWait(room);
    if (!tablesWait) return std::nullopt;
    Rows<SignInUserData> read = std::vector<SignInUserData>{};
    if (!*tablesWait)
        read = ReadRows<SignInUserData>(
            [&] { return readers_->Borrow(); }, "Failed to get sign-in users",
            fmt::format("SELECT signInUserUID, signInUserName, streakDays, lastSignInTimeStamp FROM signInUser_{};",
                        room),
            SqlRows::BindNothing,
            [](SQLite::Statement& row) {
                SignInUserData data;
                data.user = RowUser(row.getColumn(0).getInt64(), row.getColumn(1).getString());
                data.streakDays = row.getColumn(2).getInt();
                data.lastSignInTimeStamp = row.getColumn(3).getInt64();
                return data;
            });
    if (!read) return std::nullopt;  // the rows waiting alone are not the list
    std::vector<SignInUserData>& rows = *read;
    const auto byUid = [](const SignInUserData& a, const SignInUserData& b) {
        return a.user.GetUid() < b.user.GetUid();
    };
    std::sort(rows.begin(), rows.end(), byUid);
    for (const DatabaseRow& waiting : queued) {
        SignInUserData record = SignInRecord(waiting);
        const auto at = std::lower_bound(rows.begin(), rows.end(), record, byUid);
        if (at != rows.end() && at->user.GetUid() == record.user.GetUid())
            *at = std::move(record);
        else
            rows.insert(at, std::move(record));
    }
    return read;
}

bool DataBase::UpsertSignInUser(const User& user, std::int32_t streakDays,
                                std::shared_ptr<const std::atomic<bool>> answered)
{
    DatabaseRow row = RowOf(DatabaseRow::Table::SignInUser, user);
    row.count = streakDays;
    row.answered = std::move(answered);
    row.at = static_cast<std::int64_t>(NowMicroseconds());
    return PushRow(std::move(row));
}

std::string DataBase::GetConfig(std::uint64_t uid)
{
    if (auto queued = writer_->FindWaiting(DatabaseRow::Table::Config, 0, Signed(uid))) return queued->name;
    if (!FileMade()) return {};  // a new file: no settings yet
    try {
        const auto reader = readers_->Borrow();
        return ConfigRow(*reader, uid);
    } catch (const SQLite::Exception& e) {
        // Busy: the caller says what it does (not logged here).
        if (!SqlRows::MetLock(e)) LOG_ERROR("Failed to load config: {}", e.what());
        throw;
    } catch (const std::exception& e) {
        LOG_ERROR("Failed to load config: {}", e.what());
        throw;
    }
}

void DataBase::ReadConfig(std::uint64_t uid, std::function<void(const SettingsRow&)> done, std::function<void()> waits)
{
    auto text = std::make_shared<std::string>();
    writer_->QueueRead(
        // On the writer thread, between its batches: no row is written meanwhile.
        [writer = writer_.get(), uid, text](SQLite::Database& db) {
            if (auto queued = writer->FindWaiting(DatabaseRow::Table::Config, 0, Signed(uid))) {
                *text = std::move(queued->name);
                return;
            }
            *text = ConfigRow(db, uid);
        },
        [text, done = std::move(done)](DatabaseWriter::ReadEnd end, const std::string& failure) {
            SettingsRow row;
            switch (end) {
            case DatabaseWriter::ReadEnd::Read:
                row.state = SettingsRow::State::Read;
                row.text = std::move(*text);
                break;
            case DatabaseWriter::ReadEnd::Failed:
                LOG_ERROR("Failed to load config: {}", failure);
                row.failure = failure;
                break;
            case DatabaseWriter::ReadEnd::Locked:
                row.state = SettingsRow::State::Busy;
                row.failure = failure;
                break;
            }
            done(row);
        },
        std::move(waits));
}

bool DataBase::SaveConfig(std::uint64_t uid, const std::string& jsonConfig, std::function<void()> written,
                          std::function<void()> refused)
{
    DatabaseRow row;
    row.table = DatabaseRow::Table::Config;
    row.uid = Signed(uid);
    row.name = jsonConfig;
    row.ended = [written = std::move(written), refused = std::move(refused)](bool stored) {
        if (stored) {
            if (written) written();
            return;
        }
        // Said on its own line: the rows' failures are held back to one a second.
        LOG_ERROR("The settings row could not be written: the last settings change is not stored");
        if (refused) refused();
    };
    writer_->Push(std::move(row));
    return true;
}
