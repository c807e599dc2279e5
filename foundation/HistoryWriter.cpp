#include "HistoryWriter.h"

#include "Clock.h"
#include "EncryptedDatabase.h"
#include "LogThrottle.h"
#include "Logger.h"
#include "PoolWaitCheck.h"
#include "SqlRows.h"

#include <SQLiteCpp/Exception.h>
#include <fmt/format.h>

#include <algorithm>
#include <exception>
#include <utility>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace {

const char* FailureText(HistoryRow::Table table)
{
    switch (table) {
    case HistoryRow::Table::Gift: return "Failed to add gift";
    case HistoryRow::Table::BlindBox: return "Failed to add blind box";
    case HistoryRow::Table::Danmaku: return "Failed to add danmaku";
    case HistoryRow::Table::EnterRoomUser: return "Failed to add enter room user";
    case HistoryRow::Table::SignInUser: return "Failed to update sign-in user data";
    case HistoryRow::Table::SendGiftUser: return "Failed to update send gift user data";
    case HistoryRow::Table::Config: return "Failed to save config";
    case HistoryRow::Table::Tables: return "Database initialization failed";
    }
    return "Failed to add row";
}

std::string InsertSql(HistoryRow::Table table, std::uint64_t room)
{
    switch (table) {
    case HistoryRow::Table::Gift:
        return fmt::format(
            "INSERT INTO gifts_{} (timeStamp, giftName, giftPrice, giftCount, sendUserName, "
            "sendUserUID) VALUES (?, ?, ?, ?, ?, ?);",
            room);
    case HistoryRow::Table::BlindBox:
        return fmt::format(
            "INSERT INTO blindBox_{} (timeStamp, giftName, giftPrice, giftCount, originalGiftName, "
            "originalGiftPrice, sendUserName, sendUserUID) VALUES (?, ?, ?, ?, ?, ?, ?, ?);",
            room);
    case HistoryRow::Table::Danmaku:
        return fmt::format(
            "INSERT INTO danmaku_{} (timeStamp, content, sendUserName, sendUserUID) "
            "VALUES (?, ?, ?, ?);",
            room);
    case HistoryRow::Table::EnterRoomUser:
        return fmt::format(
            "INSERT INTO enterRoomUser_{} (timeStamp, enterUserName, enterUserUID) "
            "VALUES (?, ?, ?);",
            room);
    // SQLite 3.15 has no upsert clause. INSERT OR REPLACE has the same effect
    // here: every non-key column takes the new value, and the tables have no
    // triggers or foreign keys.
    case HistoryRow::Table::SignInUser:
        return fmt::format(
            "INSERT OR REPLACE INTO signInUser_{} (signInUserUID, signInUserName, streakDays, "
            "lastSignInTimeStamp) VALUES (?, ?, ?, ?);",
            room);
    case HistoryRow::Table::SendGiftUser:
        return fmt::format(
            "INSERT OR REPLACE INTO sendGiftUser_{} (sendUserUID, sendUserName, faceURL, faceBase64, "
            "updateTimeStamp) VALUES (?, ?, ?, ?, ?);",
            room);
    case HistoryRow::Table::Config: return "INSERT OR REPLACE INTO config (uid, jsonConfig) VALUES (?, ?);";
    case HistoryRow::Table::Tables: break;
    }
    return {};
}

// The tables of `room` and the settings table, each made when missing.
std::string CreateTablesSql(std::uint64_t room)
{
    return fmt::format(
        "CREATE TABLE IF NOT EXISTS gifts_{0} (timeStamp INTEGER PRIMARY KEY, giftName TEXT, "
        "giftPrice INTEGER, giftCount INTEGER,sendUserName TEXT, sendUserUID INTEGER);"
        "CREATE TABLE IF NOT EXISTS blindBox_{0} (timeStamp INTEGER PRIMARY KEY, giftName TEXT, "
        "giftPrice INTEGER,  giftCount INTEGER,originalGiftName TEXT, originalGiftPrice "
        "INTEGER, sendUserName TEXT, sendUserUID INTEGER);"
        "CREATE TABLE IF NOT EXISTS danmaku_{0} (timeStamp INTEGER PRIMARY KEY, content TEXT, "
        "sendUserName TEXT, sendUserUID INTEGER);"
        "CREATE TABLE IF NOT EXISTS enterRoomUser_{0} (timeStamp INTEGER PRIMARY KEY, "
        "enterUserName TEXT, enterUserUID INTEGER);"
        "CREATE TABLE IF NOT EXISTS signInUser_{0} (signInUserUID INTEGER PRIMARY KEY, "
        "signInUserName TEXT, streakDays INTEGER, lastSignInTimeStamp INTEGER);"
        "CREATE TABLE IF NOT EXISTS sendGiftUser_{0} (sendUserUID INTEGER PRIMARY KEY, "
        "sendUserName TEXT, faceURL TEXT, faceBase64 TEXT, updateTimeStamp INTEGER);"
        "{1}",
        room, kCreateConfigTable);
}

bool Keyed(HistoryRow::Table table)
{
    return table == HistoryRow::Table::SignInUser || table == HistoryRow::Table::SendGiftUser ||
           table == HistoryRow::Table::Config;
}

// The rows whose end the hook is told: the keyed ones and the tables.
bool Reported(HistoryRow::Table table) { return Keyed(table) || table == HistoryRow::Table::Tables; }

// The rows keyed by uid start with the viewer (or the account) and end with
// their time (or the settings text).
void BindKeyed(SQLite::Statement& s, const HistoryRow& row)
{
    int column = 1;
    s.bind(column++, row.uid);
    if (row.table == HistoryRow::Table::Config) {
        s.bind(column, row.name);
        return;
    }
    s.bind(column++, row.uname);
    if (row.table == HistoryRow::Table::SignInUser) {
        s.bind(column++, row.count);
    } else {
        s.bind(column++, row.name);
        s.bind(column++, row.picture);
    }
    s.bind(column, row.at);
}

// Every other table starts with the time and ends with the sender; gifts and
// blind boxes share name, price and count, and blind boxes add the original
// gift.
void Bind(SQLite::Statement& s, const HistoryRow& row)
{
    using Table = HistoryRow::Table;
    if (Keyed(row.table)) return BindKeyed(s, row);
    int column = 1;
    s.bind(column++, row.timeStamp);
    if (row.table != Table::EnterRoomUser) s.bind(column++, row.name);
    if (row.table == Table::Gift || row.table == Table::BlindBox) {
        s.bind(column++, row.price);
        s.bind(column++, row.count);
    }
    if (row.table == Table::BlindBox) {
        s.bind(column++, row.originalName);
        s.bind(column++, row.originalPrice);
    }
    s.bind(column++, row.uname);
    s.bind(column, row.uid);
}

void LogAdded(const HistoryRow& row)
{
    const auto uid = static_cast<std::uint64_t>(row.uid);  // bound signed, shown as the platform's value
    switch (row.table) {
    case HistoryRow::Table::Gift:
        LOG_DEBUG("Added gift: {} x {}, sent by {} (UID: {})", row.name, row.count, row.uname, uid);
        break;
    case HistoryRow::Table::BlindBox:
        LOG_DEBUG("Added blind box: {} x {}, sent by {} (UID: {})", row.name, row.count, row.uname, uid);
        break;
    case HistoryRow::Table::Danmaku:
        LOG_DEBUG("Added danmaku: {}, sent by {} (UID: {})", row.name, row.uname, uid);
        break;
    case HistoryRow::Table::EnterRoomUser: LOG_DEBUG("Added enter room user: {}, UID: {}", row.uname, uid); break;
    case HistoryRow::Table::SignInUser:
        LOG_DEBUG("Stored sign-in of {} (UID: {}): {} days", row.uname, uid, row.count);
        break;
    case HistoryRow::Table::SendGiftUser: LOG_DEBUG("Stored avatar of {} (UID: {})", row.uname, uid); break;
    case HistoryRow::Table::Config: LOG_DEBUG("Stored the settings of account {}", uid); break;
    case HistoryRow::Table::Tables: LOG_DEBUG("Made the tables of room {}", row.room); break;
    }
}

// About what a queued row holds: the row and the heap text of its strings.
std::uint64_t RowBytes(const HistoryRow& row)
{
    const auto text = [](const std::string& s) { return s.capacity() > 15 ? s.capacity() + 1 : 0; };
    return sizeof(HistoryRow) + text(row.name) + text(row.originalName) + text(row.uname) + text(row.picture);
}

void RollBack(SQLite::Database& db)
{
    try {
        db.exec("ROLLBACK;");
    } catch (const std::exception&) {
        // No transaction left to end.
    }
}

}  // namespace

HistoryWriter::HistoryWriter(SQLite::Database connection) : HistoryWriter(std::move(connection), Timing{}) {}

HistoryWriter::HistoryWriter(SQLite::Database connection, Timing timing)
    : db_(std::move(connection)),
      timing_(timing),
      logFile_(std::filesystem::absolute(db_.getFilename() + "-wal")),
      thread_([this] { Run(); })
{
}

HistoryWriter::~HistoryWriter()
{
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        stopBy_ = std::chrono::steady_clock::now() + timing_.stopLimit;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
    CopyLogNow();
}

std::int64_t HistoryWriter::Push(HistoryRow row)
{
    std::int64_t stamp = 0;
    {
        std::lock_guard lock(mutex_);
        // Stamped under the lock: the queue (and so the commit order) follows
        // the stamps. The tables take none: they come before the rows after
        // them by their place alone.
        if (row.table != HistoryRow::Table::Tables) {
            lastStamp_ = std::max<std::int64_t>(NowMicroseconds(), lastStamp_ + 1);
            stamp = row.timeStamp = lastStamp_;
        }
        if (pending_.empty()) firstPendingAt_ = std::chrono::steady_clock::now();
        waitingBytes_ += RowBytes(row);
        if (row.table == HistoryRow::Table::Tables) ++tablesWaiting_;
        pending_.push_back(std::move(row));
        ++pushed_;
        if (pending_.size() != 1 && pending_.size() < kMaxBatchRows) return stamp;
    }
    wake_.notify_one();
    return stamp;
}

void HistoryWriter::OnKeyedRowEnded(EndedHook hook)
{
    std::lock_guard lock(mutex_);
    ended_ = std::move(hook);
}

bool HistoryWriter::Flush(std::chrono::milliseconds limit, const std::source_location& caller)
{
    PoolWaitCheck::Check("HistoryWriter::Flush", caller);
    std::unique_lock lock(mutex_);
    const std::uint64_t target = pushed_;
    if (done_ >= target) return true;
    flushTo_ = std::max(flushTo_, target);
    wake_.notify_one();
    return committed_.wait_for(lock, limit, [&] { return done_ >= target; });
}

std::uint64_t HistoryWriter::Waiting()
{
    std::lock_guard lock(mutex_);
    return RowsWaiting();
}

std::uint64_t HistoryWriter::RowsWaiting() const { return pushed_ - done_ - tablesWaiting_; }

std::size_t HistoryWriter::ReservedRows()
{
    std::lock_guard lock(mutex_);
    return pending_.capacity() + backlog_.capacity() + batchRoom_;
}

bool HistoryWriter::CopyLogIntoFile(std::chrono::milliseconds limit, const std::source_location& caller)
{
    PoolWaitCheck::Check("HistoryWriter::CopyLogIntoFile", caller);
    std::unique_lock lock(mutex_);
    const std::uint64_t target = copiesDone_ + 1;
    copyWanted_ = true;
    wake_.notify_one();
    return committed_.wait_for(lock, limit, [&] { return copiesDone_ >= target; });
}

void HistoryWriter::CheckpointLog()
{
    {
        std::lock_guard lock(mutex_);
        checkpointWanted_ = true;
    }
    wake_.notify_one();
}

void HistoryWriter::Run()
{
    std::unique_lock lock(mutex_);
    std::vector<HistoryRow> batch;  // kept, whole, while another connection holds the lock
    int lockedTries = 0;            // of the batch in hand
    Clock::SteadyTime lockedSince{};
    Clock::SteadyTime lastBacklogLine{};
    for (;;) {
        if (batch.empty()) {
            wake_.wait(lock, [&] { return Queued() > 0 || stopping_ || checkpointWanted_ || copyWanted_; });
            if (copyWanted_) {
                // Between two batches; rows handed over meanwhile wait for it.
                copyWanted_ = checkpointWanted_ = false;
                lock.unlock();
                CopyLogNow();
                lock.lock();
                ++copiesDone_;
                committed_.notify_all();
                continue;
            }
            if (checkpointWanted_) {
                // Between two batches; rows handed over meanwhile wait for it.
                checkpointWanted_ = false;
                lock.unlock();
                TruncateLargeLog();
                lock.lock();
                continue;
            }
            if (Queued() == 0) return;  // stopping, nothing left
            // Gather until the batch is due: its age, its size, a flush or the end.
            wake_.wait_until(lock, firstPendingAt_ + kMaxBatchDelay,
                             [&] { return Queued() >= kMaxBatchRows || flushTo_ > done_ || stopping_; });
            TakeBatch(batch);
        }
        // At the end, the tries stop at stopBy_ however long the lock stays.
        std::chrono::milliseconds wait = timing_.busyTimeout;
        if (stopping_)
            wait = std::clamp(
                std::chrono::duration_cast<std::chrono::milliseconds>(stopBy_ - std::chrono::steady_clock::now()),
                std::chrono::milliseconds(0), wait);
        lock.unlock();
        const std::size_t ended = Commit(batch, wait);
        lock.lock();
        EndRows(batch, ended, lock);
        if (batch.empty()) {
            if (lockedTries > 0)
                LOG_INFO("History rows written once the database's lock went, after {} tries", lockedTries + 1);
            lockedTries = 0;
            ReleaseSpareRoom(batch, lock);
            continue;
        }

        const Clock::SteadyTime now = Clock::Get().SteadyNow();
        if (lockedTries++ == 0) {
            LOG_WARNING("History batch of {} rows waits: another program holds the database's write lock",
                        batch.size());
            lockedSince = lastBacklogLine = now;
        } else if (now - lastBacklogLine >= kBacklogLogInterval) {
            lastBacklogLine = now;
            LOG_WARNING(
                "History backlog: {} rows ({} bytes) wait for the database's write lock, held by another "
                "program for {} s",
                RowsWaiting(), waitingBytes_,
                std::chrono::duration_cast<std::chrono::seconds>(now - lockedSince).count());
        }
        if (stopping_ && std::chrono::steady_clock::now() >= stopBy_) {
            // A room's tables left unmade are no loss: the next start makes them.
            const std::uint64_t lost = RowsWaiting();
            const std::size_t signIns = QueuedSignIns(batch);
            if (lost == 0)
                LOG_WARNING(
                    "A room's tables were not made: the database stayed locked until the end; the next "
                    "start makes them");
            else if (signIns == 0)
                LOG_ERROR("{} history rows lost: the database stayed locked until the end", lost);
            else
                LOG_ERROR(
                    "{} history rows lost: the database stayed locked until the end; {} of them are sign-ins "
                    "already answered to their viewers, whose streaks are not stored",
                    lost, signIns);
            done_ = pushed_;
            tablesWaiting_ = 0;
            pending_.clear();
            backlog_.clear();
            backlogAt_ = 0;
            committed_.notify_all();
            return;
        }
        wake_.wait_for(lock, kRetryPause);
    }
}

std::size_t HistoryWriter::Queued() const { return backlog_.size() - backlogAt_ + pending_.size(); }

std::size_t HistoryWriter::QueuedSignIns(const std::vector<HistoryRow>& batch) const
{
    const auto signIns = [](auto from, auto to) {
        return static_cast<std::size_t>(
            std::count_if(from, to, [](const HistoryRow& row) { return row.table == HistoryRow::Table::SignInUser; }));
    };
    return signIns(batch.begin(), batch.end()) +
           signIns(backlog_.begin() + static_cast<std::ptrdiff_t>(backlogAt_), backlog_.end()) +
           signIns(pending_.begin(), pending_.end());
}

void HistoryWriter::TakeBatch(std::vector<HistoryRow>& batch)
{
    // A queue grown past one batch (a backlog behind another program's lock)
    // is taken whole and handed out from its front by position: taking each
    // batch off the queue's front would move all the rows behind it, so
    // writing a backlog would take time growing with its square, with the
    // lock that Push needs held meanwhile.
    if (backlogAt_ == backlog_.size() && pending_.size() > kMaxBatchRows) {
        backlog_.clear();
        backlog_.swap(pending_);
        backlogAt_ = 0;
    }
    if (backlogAt_ < backlog_.size()) {
        const std::size_t take = std::min(kMaxBatchRows, backlog_.size() - backlogAt_);
        const auto from = backlog_.begin() + static_cast<std::ptrdiff_t>(backlogAt_);
        batch.assign(std::make_move_iterator(from), std::make_move_iterator(from + static_cast<std::ptrdiff_t>(take)));
        backlogAt_ += take;
        firstPendingAt_ = std::chrono::steady_clock::now();
    } else {
        batch.swap(pending_);
    }
    batchRoom_ = batch.capacity();
}

void HistoryWriter::EndRows(std::vector<HistoryRow>& batch, std::size_t ended, std::unique_lock<std::mutex>& lock)
{
    if (ended == 0) return;
    std::uint64_t bytes = 0;
    bool keyed = false;
    for (std::size_t i = 0; i < ended; ++i) {
        bytes += RowBytes(batch[i]);
        keyed = keyed || Reported(batch[i].table);
        if (batch[i].table == HistoryRow::Table::Tables) --tablesWaiting_;
    }
    if (keyed && ended_) {
        // Before the rows count as done: a Flush that returns finds the hook run.
        const EndedHook hook = ended_;
        lock.unlock();
        for (std::size_t i = 0; i < ended; ++i)
            if (Reported(batch[i].table)) hook(batch[i], written_[i]);
        lock.lock();
    }
    batch.erase(batch.begin(), batch.begin() + static_cast<std::ptrdiff_t>(ended));
    waitingBytes_ -= std::min(bytes, waitingBytes_);
    done_ += ended;
    committed_.notify_all();
}

void HistoryWriter::ReleaseSpareRoom(std::vector<HistoryRow>& batch, std::unique_lock<std::mutex>& lock)
{
    // An ordinary batch never needs this much; only a backlog grows the queues so far.
    constexpr std::size_t kSpareRows = 4 * kMaxBatchRows;
    std::vector<std::vector<HistoryRow>> spare;
    if (batch.capacity() > kSpareRows) spare.push_back(std::exchange(batch, {}));
    if (pending_.empty() && pending_.capacity() > kSpareRows) spare.push_back(std::exchange(pending_, {}));
    if (backlogAt_ == backlog_.size() && backlog_.capacity() > 0) {
        spare.push_back(std::exchange(backlog_, {}));
        backlogAt_ = 0;
    }
    batchRoom_ = batch.capacity();
    if (spare.empty()) return;
    // Freed outside the lock: Push goes on meanwhile.
    lock.unlock();
    spare.clear();
#if defined(__GLIBC__)
    // The rows' text went back to the allocator piece by piece; let it hand
    // the free pages to the system.
    malloc_trim(0);
#endif
    lock.lock();
}

// Writes `batch` in one transaction, waiting at most `wait` for another
// connection's lock. Returns how many rows, from the front, have ended:
// written, or failed for good (logged); written_ tells which. Fewer than all
// when the file was locked; the rest is to be tried again.
std::size_t HistoryWriter::Commit(const std::vector<HistoryRow>& batch, std::chrono::milliseconds wait)
{
    written_.assign(batch.size(), false);
    db_.setBusyTimeout(static_cast<int>(wait.count()));
    try {
        // The write lock first: a locked file stops the batch before its first row.
        db_.exec("BEGIN IMMEDIATE;");
    } catch (const SQLite::Exception& e) {
        if (SqlRows::MetLock(e)) return 0;
        LOG_THROTTLED(LogLevel::Error, "Failed to begin a history batch of {} rows: {}", batch.size(), e.what());
        // Each row on its own, so a stuck transaction loses nothing more.
        std::size_t ended = 0;
        for (; ended < batch.size(); ++ended) {
            const Outcome outcome = Write(batch[ended]);
            if (outcome == Outcome::Locked) break;
            written_[ended] = outcome == Outcome::Written;
        }
        return ended;
    }
    for (std::size_t i = 0; i < batch.size(); ++i) {
        const Outcome outcome = Write(batch[i]);
        if (outcome == Outcome::Locked) {
            RollBack(db_);
            statements_.clear();  // a room's tables made in the transaction went with it
            return 0;
        }
        written_[i] = outcome == Outcome::Written;
    }
    try {
        db_.exec("COMMIT;");
    } catch (const SQLite::Exception& e) {
        if (!SqlRows::MetLock(e))
            LOG_THROTTLED(LogLevel::Error, "Failed to commit a history batch of {} rows: {}", batch.size(), e.what());
        RollBack(db_);
        statements_.clear();  // a room's tables made in the transaction went with it
        written_.assign(batch.size(), false);
        return SqlRows::MetLock(e) ? 0 : batch.size();
    }
    return batch.size();
}

void HistoryWriter::TruncateLargeLog()
{
    std::error_code error;
    const std::uintmax_t size = std::filesystem::file_size(logFile_, error);
    if (error || size <= static_cast<std::uintmax_t>(EncryptedDatabase::kWriteAheadLogLimit)) return;
    try {
        // A reader that began since the readers were done holds the log
        // back; the wait for it stays short, the log is cut next time.
        db_.setBusyTimeout(static_cast<int>(kCheckpointWait.count()));
        SQLite::Statement checkpoint(db_, "PRAGMA wal_checkpoint(TRUNCATE);");
        const bool blocked = checkpoint.executeStep() && checkpoint.getColumn(0).getInt() != 0;
        db_.setBusyTimeout(static_cast<int>(timing_.busyTimeout.count()));
        if (blocked)
            LOG_DEBUG("Write-ahead log of {} bytes left for later: a reader still uses it", size);
        else
            LOG_DEBUG("Write-ahead log of {} bytes checkpointed and cut", size);
    } catch (const std::exception& e) {
        db_.setBusyTimeout(static_cast<int>(timing_.busyTimeout.count()));
        LOG_WARNING("Write-ahead log checkpoint failed: {}", e.what());
    }
}

// One row; a failing row is logged (once a second at most: a broken file
// fails every row the stream brings) and the batch goes on. Locked when the
// row met another connection's lock: not written, to be tried again.
HistoryWriter::Outcome HistoryWriter::Write(const HistoryRow& row)
{
    try {
        if (row.table == HistoryRow::Table::Tables) {
            MakeTables(row);
            LogAdded(row);
            return Outcome::Written;
        }
        SQLite::Statement& statement = StatementFor(row);
        statement.reset();
        statement.clearBindings();
        Bind(statement, row);
        const int changed = statement.exec();
        if (changed == 1) {
            LogAdded(row);
            return Outcome::Written;
        }
        LOG_THROTTLED(LogLevel::Error, "{}: SQLite returned {}", FailureText(row.table), changed);
    } catch (const std::exception& e) {
        if (const auto* sql = dynamic_cast<const SQLite::Exception*>(&e); sql && SqlRows::MetLock(*sql))
            return Outcome::Locked;
        LOG_THROTTLED(LogLevel::Error, "{}: {}", FailureText(row.table), e.what());
        // A statement that failed to prepare is tried afresh next time.
        statements_.erase({row.table, row.room});
    }
    return Outcome::Failed;
}

SQLite::Statement& HistoryWriter::StatementFor(const HistoryRow& row)
{
    auto& slot = statements_[{row.table, row.room}];
    if (!slot) {
        // The first row of a room (or settings row) makes the tables it needs.
        MakeTables(row);
        slot = std::make_unique<SQLite::Statement>(db_, InsertSql(row.table, row.room));
    }
    return *slot;
}

void HistoryWriter::MakeTables(const HistoryRow& row)
{
    // The settings may be saved before any room is chosen.
    db_.exec(row.table == HistoryRow::Table::Config ? std::string(kCreateConfigTable) : CreateTablesSql(row.room));
}

void HistoryWriter::CopyLogNow()
{
    try {
        // Another program reading the file at the end keeps the log from
        // being removed with the last connection; its rows are in the file
        // all the same. A read in progress (or another program's write) is
        // waited for a moment, then the log stays for the next checkpoint.
        db_.setBusyTimeout(static_cast<int>(kEndCheckpointWait.count()));
        SQLite::Statement checkpoint(db_, "PRAGMA wal_checkpoint(TRUNCATE);");
        const bool blocked = checkpoint.executeStep() && checkpoint.getColumn(0).getInt() != 0;
        checkpoint.reset();
        db_.setBusyTimeout(static_cast<int>(timing_.busyTimeout.count()));
        if (blocked) LOG_WARNING("The history log was not copied into the file: a reader still uses it");
    } catch (const std::exception& e) {
        db_.setBusyTimeout(static_cast<int>(timing_.busyTimeout.count()));
        LOG_WARNING("The history log was not copied into the file: {}", e.what());
    }
}
