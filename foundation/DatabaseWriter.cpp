#include "DatabaseWriter.h"

#include "Clock.h"
#include "DataBaseBusyWait.h"
#include "EncryptedDatabase.h"
#include "LogThrottle.h"
#include "Logger.h"
#include "PoolWaitCheck.h"
#include "SqlRows.h"

#include <SQLiteCpp/Exception.h>
#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <exception>
#include <limits>
#include <thread>
#include <utility>
#include <vector>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace {

const char* FailureText(DatabaseRow::Table table)
{
    switch (table) {
    case DatabaseRow::Table::Gift: return "Failed to add gift";
    case DatabaseRow::Table::BlindBox: return "Failed to add blind box";
    case DatabaseRow::Table::Danmaku: return "Failed to add danmaku";
    case DatabaseRow::Table::EnterRoomUser: return "Failed to add enter room user";
    case DatabaseRow::Table::SignInUser: return "Failed to update sign-in user data";
    case DatabaseRow::Table::SendGiftUser: return "Failed to update send gift user data";
    case DatabaseRow::Table::Config: return "Failed to save config";
    case DatabaseRow::Table::Tables: return "Database initialization failed";
    case DatabaseRow::Table::Picture: return "Failed to add gift";
    }
    return "Failed to add row";
}

std::string InsertSql(DatabaseRow::Table table, std::uint64_t room)
{
    switch (table) {
    case DatabaseRow::Table::Gift:
        return fmt::format(
            "INSERT INTO gifts_{} (timeStamp, giftName, giftPrice, giftCount, sendUserName, "
            "sendUserUID) VALUES (?, ?, ?, ?, ?, ?);",
            room);
    case DatabaseRow::Table::BlindBox:
        return fmt::format(
            "INSERT INTO blindBox_{} (timeStamp, giftName, giftPrice, giftCount, originalGiftName, "
            "originalGiftPrice, sendUserName, sendUserUID) VALUES (?, ?, ?, ?, ?, ?, ?, ?);",
            room);
    case DatabaseRow::Table::Danmaku:
        return fmt::format(
            "INSERT INTO danmaku_{} (timeStamp, content, sendUserName, sendUserUID) "
            "VALUES (?, ?, ?, ?);",
            room);
    case DatabaseRow::Table::EnterRoomUser:
        return fmt::format(
            "INSERT INTO enterRoomUser_{} (timeStamp, enterUserName, enterUserUID) "
            "VALUES (?, ?, ?);",
            room);
    // SQLite 3.15 has no upsert clause. INSERT OR REPLACE has the same effect
    // here: every non-key column takes the new value, and the tables have no
    // triggers or foreign keys.
    case DatabaseRow::Table::SignInUser:
        return fmt::format(
            "INSERT OR REPLACE INTO signInUser_{} (signInUserUID, signInUserName, streakDays, "
            "lastSignInTimeStamp) VALUES (?, ?, ?, ?);",
            room);
    case DatabaseRow::Table::SendGiftUser:
        return fmt::format(
            "INSERT OR REPLACE INTO sendGiftUser_{} (sendUserUID, sendUserName, faceURL, faceBase64, "
            "updateTimeStamp) VALUES (?, ?, ?, ?, ?);",
            room);
    case DatabaseRow::Table::Config: return "INSERT OR REPLACE INTO config (uid, jsonConfig) VALUES (?, ?);";
    // A picture fetched again while its lookup failed: the stored row stays.
    case DatabaseRow::Table::Picture:
        return "INSERT OR IGNORE INTO giftImgs (id, name, price, imageUrl, imageBase64) VALUES (?, ?, ?, ?, ?);";
    case DatabaseRow::Table::Tables: break;
    }
    return {};
}

// The tables a row needs, made where missing: a room's (with the settings
// table), the settings table alone (the settings may be saved before any
// room is chosen), the picture file's, or those a Tables row names.
std::string TablesSql(const DatabaseRow& row)
{
    if (row.table == DatabaseRow::Table::Config) return kCreateConfigTable;
    if (row.table == DatabaseRow::Table::Picture) return kCreatePictureTables;
    if (row.table == DatabaseRow::Table::Tables && !row.name.empty()) return row.name;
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
        row.room, kCreateConfigTable);
}

bool Keyed(DatabaseRow::Table table)
{
    using Table = DatabaseRow::Table;
    return table == Table::SignInUser || table == Table::SendGiftUser || table == Table::Config ||
           table == Table::Tables || table == Table::Picture;
}

std::string Capitalised(std::string text)
{
    if (!text.empty()) text[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
    return text;
}

// The rows keyed by uid start with the viewer (or the account, or the gift)
// and end with their time (or the settings text, or the picture).
void BindKeyed(SQLite::Statement& s, const DatabaseRow& row)
{
    int column = 1;
    s.bind(column++, row.uid);
    if (row.table == DatabaseRow::Table::Config) {
        s.bind(column, row.name);
        return;
    }
    if (row.table == DatabaseRow::Table::Picture) {
        s.bind(column++, row.name);
        s.bind(column++, row.price);
        s.bind(column++, row.url);
        s.bind(column, row.picture);
        return;
    }
    s.bind(column++, row.uname);
    if (row.table == DatabaseRow::Table::SignInUser) {
        s.bind(column++, row.count);
    } else {
        s.bind(column++, row.url);
        s.bind(column++, row.picture);
    }
    s.bind(column, row.at);
}

// Every other table starts with the time and ends with the sender; gifts and
// blind boxes share name, price and count, and blind boxes add the original
// gift.
void Bind(SQLite::Statement& s, const DatabaseRow& row)
{
    using Table = DatabaseRow::Table;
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

void LogAdded(const DatabaseRow& row)
{
    const auto uid = static_cast<std::uint64_t>(row.uid);  // bound signed, shown as the platform's value
    switch (row.table) {
    case DatabaseRow::Table::Gift:
        LOG_DEBUG("Added gift: {} x {}, sent by {} (UID: {})", row.name, row.count, row.uname, uid);
        break;
    case DatabaseRow::Table::BlindBox:
        LOG_DEBUG("Added blind box: {} x {}, sent by {} (UID: {})", row.name, row.count, row.uname, uid);
        break;
    case DatabaseRow::Table::Danmaku:
        LOG_DEBUG("Added danmaku: {}, sent by {} (UID: {})", row.name, row.uname, uid);
        break;
    case DatabaseRow::Table::EnterRoomUser: LOG_DEBUG("Added enter room user: {}, UID: {}", row.uname, uid); break;
    default: break;  // the keyed rows are written without a line
    }
}

// About what a queued row holds: the row and the heap text of its strings.
std::uint64_t RowBytes(const DatabaseRow& row)
{
    const auto text = [](const std::string& s) { return s.capacity() > 15 ? s.capacity() + 1 : 0; };
    return sizeof(DatabaseRow) + text(row.name) + text(row.originalName) + text(row.uname) + text(row.url) +
           text(row.picture);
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

DatabaseWriter::DatabaseWriter(SQLite::Database connection, std::string what, Timing timing, Prepare prepare)
    : db_(std::move(connection)),
      what_(std::move(what)),
      timing_(timing),
      prepare_(std::move(prepare)),
      logFile_(std::filesystem::absolute(db_.getFilename() + "-wal"))
{
    // Before the thread starts: its first step (the prepare) uses it.
    busyWait_ = std::make_unique<DataBaseBusyWait>(db_.getHandle(), timing_.busyTimeout);
    busyWait_->OnWaitBegins([this] {
        // A ReadNow of the moment gives up rather than wait behind this try.
        {
            std::lock_guard use(useMutex_);
        }
        useChanged_.notify_all();
    });
    busyWait_->GiveWayWhen([this] {
        if (tryYields_ != Yields::ToDueReads) return false;
        std::lock_guard lock(mutex_);  // a batch's try runs without it
        return ReadsDue();
    });
    thread_ = std::thread([this] { Run(); });
}

DatabaseWriter::~DatabaseWriter()
{
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        stopBy_ = std::chrono::steady_clock::now() + timing_.stopLimit;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
    // The writer thread has ended: its last step, the log's copy, is this thread's.
    busyWait_->SetWaiter(std::this_thread::get_id());
    CopyLog(true);
}

std::int64_t DatabaseWriter::Push(DatabaseRow row)
{
    std::int64_t stamp = 0;
    {
        std::lock_guard lock(mutex_);
        // Stamped under the lock: the queue (and so the commit order)
        // follows the stamps. A keyed row is known by its place in the queue.
        if (Keyed(row.table)) {
            keyed_[Key{row.table, row.room, row.uid}] = pushed_;
        } else {
            lastStamp_ = std::max<std::int64_t>(NowMicroseconds(), lastStamp_ + 1);
            stamp = row.timeStamp = lastStamp_;
        }
        if (pending_.empty()) firstPendingAt_ = std::chrono::steady_clock::now();
        waitingBytes_ += RowBytes(row);
        if (row.table == DatabaseRow::Table::Tables) ++tablesWaiting_;
        pending_.push_back(std::move(row));
        ++pushed_;
        if (pending_.size() != 1 && pending_.size() < kMaxBatchRows) return stamp;
    }
    wake_.notify_one();
    return stamp;
}

std::optional<DatabaseRow> DatabaseWriter::FindWaiting(DatabaseRow::Table table, std::uint64_t room, std::int64_t uid)
{
    std::lock_guard lock(mutex_);
    const auto found = keyed_.find(Key{table, room, uid});
    if (found == keyed_.end()) return std::nullopt;
    return RowAt(found->second);
}

std::vector<DatabaseRow> DatabaseWriter::WaitingRows(DatabaseRow::Table table, std::uint64_t room)
{
    std::lock_guard lock(mutex_);
    std::vector<DatabaseRow> rows;
    const auto first = keyed_.lower_bound(Key{table, room, std::numeric_limits<std::int64_t>::min()});
    for (auto at = first; at != keyed_.end() && std::get<0>(at->first) == table && std::get<1>(at->first) == room; ++at)
        rows.push_back(RowAt(at->second));
    return rows;
}

std::vector<DatabaseRow> DatabaseWriter::WaitingRows(DatabaseRow::Table table, std::uint64_t room, std::int64_t from,
                                                     std::int64_t to, const Keep& keep)
{
    std::lock_guard lock(mutex_);
    std::vector<DatabaseRow> rows;
    // The rows not ended are in the order handed over, which is their stamps'
    // (every stamped table draws on one count): past `to`, none is in range.
    const auto take = [&](const DatabaseRow& row) {
        if (Keyed(row.table)) return true;
        if (row.timeStamp > to) return false;
        if (row.table == table && row.room == room && row.timeStamp >= from && (!keep || keep(row)))
            rows.push_back(row);
        return true;
    };
    for (const DatabaseRow& row : batch_)
        if (!take(row)) return rows;
    for (const DatabaseRow& row : pending_)
        if (!take(row)) return rows;
    return rows;
}

bool DatabaseWriter::Flush(std::chrono::milliseconds limit, const std::source_location& caller)
{
    PoolWaitCheck::Check("DatabaseWriter::Flush", caller);
    std::unique_lock lock(mutex_);
    const std::uint64_t target = pushed_;
    if (done_ >= target) return true;
    flushTo_ = std::max(flushTo_, target);
    wake_.notify_one();
    return committed_.wait_for(lock, limit, [&] { return done_ >= target; });
}

bool DatabaseWriter::Finish(std::chrono::milliseconds limit, Then then, const std::source_location& caller)
{
    const auto until = std::chrono::steady_clock::now() + limit;
    if (then == Then::ProcessEnds) {
        // Rows that wait for the prepare step would be lost: it goes ahead
        // of another program's readers for them.
        std::lock_guard lock(mutex_);
        endFlushTo_ = std::max(endFlushTo_, pushed_);
    }
    if (!Flush(limit, caller)) {
        std::lock_guard lock(mutex_);
        if (then == Then::WriterGoesOn) {
            // Nothing is lost: the writer keeps them, and tries on.
            if (RowsWaiting() == 0)
                LOG_WARNING("Tables not made within {} ms: {}; they are made once it lets go", limit.count(),
                            Cause(lastLock_));
            else
                LOG_WARNING("{} rows not committed within {} ms: {}; {} rows wait and are written once it lets go",
                            Capitalised(what_), limit.count(), Cause(lastLock_), RowsWaiting());
        } else if (RowsWaiting() == 0)
            LOG_WARNING("Tables not made within {} ms: {}; the next start makes them", limit.count(), Cause(lastLock_));
        else
            LOG_ERROR("{} rows not committed within {} ms: {} rows still wait, lost if the process ends now{}",
                      Capitalised(what_), limit.count(), RowsWaiting(), LossNote(" if the process ends now"));
        return false;
    }
    // Only a write-ahead log is copied: a rollback journal ends with each commit.
    if (!std::filesystem::exists(logFile_)) return true;
    std::unique_lock lock(mutex_);
    const std::uint64_t target = copiesDone_ + 1;
    copyWanted_ = true;
    wake_.notify_one();
    if (!committed_.wait_until(lock, until, [&] { return copiesDone_ >= target; }))
        LOG_WARNING("The {} log was not copied into the file within the flush's {} ms", what_, limit.count());
    return true;
}

void DatabaseWriter::ReadNow(const std::function<void(SQLite::Database&)>& read)
{
    constexpr int kBusy = 5;  // SQLITE_BUSY
    {
        std::unique_lock use(useMutex_);
        // The writer's own work and another thread's read of the moment are
        // let finish; a try that waits for another program's lock is not.
        useChanged_.wait(use, [&] {
            return (!writerUses_ && !writerWants_ && !readerUses_) || (writerUses_ && busyWait_->Waited());
        });
        if (writerUses_)
            throw SQLite::Exception(
                fmt::format("the {} writer waits for another program's lock on the database", what_).c_str(), kBusy);
        readerUses_ = true;
    }
    const struct ReadEnds {
        DatabaseWriter& writer;
        ~ReadEnds()
        {
            {
                std::lock_guard use(writer.useMutex_);
                writer.readerUses_ = false;
            }
            writer.useChanged_.notify_all();
        }
    } readEnds{*this};
    // Off the writer thread no statement waits (the busy handler): none is asked to.
    busyWait_->SetTimeout(std::chrono::milliseconds(0));
    read(db_);
}

void DatabaseWriter::QueueRead(ReadStep read, ReadDone done, std::function<void()> waits)
{
    {
        std::lock_guard lock(mutex_);
        reads_.push_back(QueuedRead{std::move(read), std::move(done), std::move(waits)});
    }
    wake_.notify_one();
}

std::uint64_t DatabaseWriter::Waiting()
{
    std::lock_guard lock(mutex_);
    return RowsWaiting();
}

std::uint64_t DatabaseWriter::RowsWaiting() const { return pushed_ - done_ - tablesWaiting_; }

std::size_t DatabaseWriter::ReservedRows()
{
    std::lock_guard lock(mutex_);
    return batch_.capacity() + pending_.size();
}

void DatabaseWriter::CheckpointLog()
{
    {
        std::lock_guard lock(mutex_);
        checkpointWanted_ = true;
    }
    wake_.notify_one();
}

void DatabaseWriter::Run()
{
    busyWait_->SetWaiter(std::this_thread::get_id());  // the one thread that waits behind another program's lock
    std::unique_lock lock(mutex_);
    int lockedTries = 0;   // of the batch in hand
    bool backlog = false;  // a lock was met since the queue was last emptied
    Clock::SteadyTime lockedSince{};
    Clock::SteadyTime lastBacklogLine{};
    // While rows wait for the prepare step: when it next takes precedence.
    std::optional<Clock::SteadyTime> precedenceDue;
    using Steady = std::chrono::steady_clock;
    // The prepare step on its own (a new file's header, an older file's
    // switch): at once, and after each refusal by a lock until it is done.
    std::optional<Steady::time_point> prepareDue = Steady::now();
    int prepareTries = 0;
    const auto readsDue = [&] { return ReadsDue(); };
    const auto prepareOnItsOwn = [&] {
        return prepare_ && prepareDue && Steady::now() >= *prepareDue && batch_.empty() && !stopping_;
    };
    // At the end, the tries stop at stopBy_ however long the lock stays.
    const auto tryWait = [&] {
        if (!stopping_) return timing_.busyTimeout;
        return std::clamp(std::chrono::duration_cast<std::chrono::milliseconds>(stopBy_ - Steady::now()),
                          std::chrono::milliseconds(0), timing_.busyTimeout);
    };
    for (;;) {
        // The reads queued go first, between two batches.
        if (readsDue()) {
            if (!RunReads(lock, std::min(tryWait(), kReadTryWait))) readsDue_ = Steady::now() + kRetryPause;
            continue;
        }
        if (prepareOnItsOwn()) {
            lock.unlock();
            Outcome prepared = Outcome::Written;
            {
                const Try attempt(*this, std::chrono::milliseconds(0));
                prepared = PrepareNow();
            }
            lock.lock();
            prepareDue.reset();  // a failure is tried again with the next batch
            if (prepared == Outcome::Locked) {
                prepareDue = Steady::now() + kRetryPause;
                if (prepareTries++ == 0)
                    LOG_WARNING("The {} database is not ready for rows yet: {}; tried again until it lets go", what_,
                                Cause(LockMet::Prepare));
            } else if (prepared == Outcome::Written && prepareTries > 0) {
                LOG_INFO("The {} database is ready for rows once the other program let go, after {} tries", what_,
                         prepareTries + 1);
            }
            continue;
        }
        if (batch_.empty()) {
            if (stopping_ && pending_.empty() && !reads_.empty()) {
                // Only reads that met a lock are left: tried until the end's limit.
                if (Steady::now() >= stopBy_) return EndReads(lock);
                wake_.wait_until(lock, std::min(readsDue_, stopBy_));
                continue;
            }
            const auto due = [&] {
                return !pending_.empty() || (stopping_ && reads_.empty()) || checkpointWanted_ || copyWanted_ ||
                       readsDue() || prepareOnItsOwn();
            };
            std::optional<Steady::time_point> next;
            if (!reads_.empty()) next = readsDue_;
            if (prepare_ && prepareDue && !stopping_) next = next ? std::min(*next, *prepareDue) : *prepareDue;
            if (next)
                wake_.wait_until(lock, *next, due);
            else
                wake_.wait(lock, due);
            if (readsDue() || prepareOnItsOwn()) continue;
            if (copyWanted_ || checkpointWanted_) {
                // Between two batches; rows handed over meanwhile wait for it.
                const bool copy = std::exchange(copyWanted_, false);
                checkpointWanted_ = false;
                lock.unlock();
                CopyLog(copy);
                lock.lock();
                copiesDone_ += copy ? 1 : 0;
                committed_.notify_all();
                continue;
            }
            if (pending_.empty()) {
                if (stopping_ && reads_.empty()) return;  // nothing left
                continue;
            }
            // Gather until the batch is due: its age, its size, a flush or the end.
            wake_.wait_until(lock, firstPendingAt_ + kMaxBatchDelay,
                             [&] { return pending_.size() >= kMaxBatchRows || flushTo_ > done_ || stopping_; });
            TakeBatch();
        }
        const std::chrono::milliseconds wait = tryWait();
        const bool precedence = prepare_ && (stopping_ || endFlushTo_ > done_ ||
                                             (precedenceDue && Clock::Get().SteadyNow() >= *precedenceDue));
        lock.unlock();
        const std::size_t ended = Commit(wait, precedence);
        lock.lock();
        EndRows(ended, lock);
        if (!prepare_) {
            precedenceDue.reset();
        } else if (!batch_.empty() && lastLock_ == LockMet::Prepare && (!precedenceDue || precedence)) {
            precedenceDue = Clock::Get().SteadyNow() + kPrecedenceAfter;
        }
        if (batch_.empty()) {
            if (lockedTries > 0)
                LOG_INFO("{} rows written once the other program let go of the database, after {} tries",
                         Capitalised(what_), lockedTries + 1);
            lockedTries = 0;
            if (backlog && pending_.empty()) {
                ReleaseSpareRoom(lock);
                backlog = false;
            }
            continue;
        }

        const Clock::SteadyTime now = Clock::Get().SteadyNow();
        backlog = true;
        if (lockedTries++ == 0) {
            LOG_WARNING("{} batch of {} rows waits: {}", Capitalised(what_), batch_.size(), Cause(lastLock_));
            lockedSince = lastBacklogLine = now;
        } else if (now - lastBacklogLine >= kBacklogLogInterval) {
            lastBacklogLine = now;
            LOG_WARNING("{} backlog: {} rows ({} bytes) waiting for {} s: {}", Capitalised(what_), RowsWaiting(),
                        waitingBytes_, std::chrono::duration_cast<std::chrono::seconds>(now - lockedSince).count(),
                        Cause(lastLock_));
        }
        if (stopping_ && Steady::now() >= stopBy_) {
            if (RowsWaiting() == 0)
                LOG_WARNING("Tables not made: the {} database stayed locked until the end; the next start makes them",
                            what_);
            else
                LOG_ERROR("{} {} rows lost: the database stayed locked until the end{}", RowsWaiting(), what_,
                          LossNote(""));
            done_ = pushed_;
            tablesWaiting_ = 0;
            batch_.clear();
            pending_.clear();
            keyed_.clear();
            committed_.notify_all();
            return EndReads(lock);
        }
        wake_.wait_for(lock, kRetryPause, readsDue);  // a read the try gave way to goes now
    }
}

bool DatabaseWriter::ReadsDue() const { return !reads_.empty() && std::chrono::steady_clock::now() >= readsDue_; }

bool DatabaseWriter::RunReads(std::unique_lock<std::mutex>& lock, std::chrono::milliseconds wait)
{
    while (!reads_.empty()) {
        QueuedRead next = std::move(reads_.front());
        reads_.pop_front();
        lock.unlock();
        bool locked = false;
        ReadEnd end = ReadEnd::Read;
        std::string failure;
        {
            const Try attempt(*this, wait);
            if (prepare_) {
                // A new file that another program gave its header after this
                // connection was keyed reads as another file ("not a
                // database", no tables) until the prepare step keys it again:
                // that step, which never waits, is tried first.
                PrepareNow();
                busyWait_->SetTimeout(wait);
            }
            try {
                next.read(db_);
            } catch (const SQLite::Exception& e) {
                locked = SqlRows::MetLock(e);
                end = ReadEnd::Failed;
                failure = e.what();
            } catch (const std::exception& e) {
                end = ReadEnd::Failed;
                failure = e.what();
            }
        }
        if (locked) {
            // The reads queued behind it wait for the same lock, none tried
            // before this one is read: each is told now, not when its turn
            // comes (its caller says meanwhile why it waits).
            lock.lock();
            reads_.push_front(std::move(next));
            std::vector<std::function<void()>> told;
            for (QueuedRead& queued : reads_) {
                if (std::exchange(queued.waited, true)) continue;
                told.push_back(std::exchange(queued.waits, nullptr));
            }
            lock.unlock();
            for (const auto& waits : told) {
                LOG_WARNING("A {} read waits: another program holds a lock that keeps reads out of the database",
                            what_);
                if (!waits) continue;
                try {
                    waits();
                } catch (const std::exception& e) {
                    LOG_ERROR("A {} read's wait could not be told: {}", what_, e.what());
                }
            }
            lock.lock();
            return false;
        }
        Tell(next.done, end, failure);
        lock.lock();
    }
    return true;
}

void DatabaseWriter::EndReads(std::unique_lock<std::mutex>& lock)
{
    std::deque<QueuedRead> left = std::exchange(reads_, {});
    if (left.empty()) return;
    lock.unlock();
    LOG_WARNING("{} queued reads not made: the {} database stayed locked until the end", left.size(), what_);
    for (QueuedRead& read : left)
        Tell(read.done, ReadEnd::Locked, fmt::format("the {} database stayed locked until its writer ended", what_));
    lock.lock();
}

void DatabaseWriter::Tell(const ReadDone& done, ReadEnd end, const std::string& failure)
{
    if (!done) return;
    try {
        done(end, failure);
    } catch (const std::exception& e) {
        LOG_ERROR("A {} read's completion failed: {}", what_, e.what());
    }
}

const DatabaseRow& DatabaseWriter::RowAt(std::uint64_t at) const
{
    // The rows not ended, in order: the batch in hand, then the queue.
    auto i = static_cast<std::size_t>(at - done_);
    if (i < batch_.size()) return batch_[i];
    return pending_[i - batch_.size()];
}

std::string DatabaseWriter::LossNote(const char* when) const
{
    std::size_t answeredSignIns = 0;
    std::size_t untoldSignIns = 0;
    std::size_t pictures = 0;
    bool settings = false;
    for (const auto& [key, at] : keyed_) {
        const DatabaseRow& row = RowAt(at);
        if (row.table == DatabaseRow::Table::SignInUser)
            ++(row.answered && *row.answered ? answeredSignIns : untoldSignIns);
        pictures += row.table == DatabaseRow::Table::Picture ? 1 : 0;
        settings = settings || row.table == DatabaseRow::Table::Config;
    }
    std::string note;
    if (answeredSignIns > 0)
        note += fmt::format("; {} of them are sign-ins already answered to their viewers, whose streaks are not stored",
                            answeredSignIns);
    if (untoldSignIns > 0)
        note += fmt::format("; {} of them are sign-ins whose answers were not sent, nor their streaks stored",
                            untoldSignIns);
    if (settings) note += fmt::format("; the settings row is among them: the last settings change is lost{}", when);
    if (pictures > 0) note += fmt::format("; {} of them are gift pictures, fetched again when next needed", pictures);
    return note;
}

void DatabaseWriter::TakeBatch()
{
    const auto end = pending_.begin() + static_cast<std::ptrdiff_t>(std::min(kMaxBatchRows, pending_.size()));
    batch_.assign(std::make_move_iterator(pending_.begin()), std::make_move_iterator(end));
    pending_.erase(pending_.begin(), end);
    firstPendingAt_ = std::chrono::steady_clock::now();  // what is left of a backlog is due at once
}

void DatabaseWriter::EndRows(std::size_t ended, std::unique_lock<std::mutex>& lock)
{
    if (ended == 0) return;
    std::uint64_t bytes = 0;
    std::vector<std::pair<std::function<void(bool)>, bool>> calls;
    for (std::size_t i = 0; i < ended; ++i) {
        DatabaseRow& row = batch_[i];
        bytes += RowBytes(row);
        if (row.table == DatabaseRow::Table::Tables) --tablesWaiting_;
        if (!Keyed(row.table)) continue;
        if (row.ended) calls.emplace_back(std::move(row.ended), written_[i]);
        // The reads go to the file again, unless a newer row of the key waits.
        const auto noted = keyed_.find(Key{row.table, row.room, row.uid});
        if (noted != keyed_.end() && noted->second == done_ + i) keyed_.erase(noted);
    }
    if (!calls.empty()) {
        // Before the rows count as done: a Flush that returns finds them run.
        lock.unlock();
        for (auto& [call, written] : calls) call(written);
        lock.lock();
    }
    batch_.erase(batch_.begin(), batch_.begin() + static_cast<std::ptrdiff_t>(ended));
    waitingBytes_ -= std::min(bytes, waitingBytes_);
    done_ += ended;
    committed_.notify_all();
}

void DatabaseWriter::ReleaseSpareRoom(std::unique_lock<std::mutex>& lock)
{
    // The queue gave its rows' room back as it emptied, not its index of
    // them (a pointer for every two rows of the backlog).
    std::deque<DatabaseRow> spare = std::exchange(pending_, {});
    lock.unlock();  // freed outside the lock: Push goes on meanwhile
    spare = {};
#if defined(__GLIBC__)
    // The rows' text went back to the allocator piece by piece; let it hand
    // the free pages to the system.
    malloc_trim(0);
#endif
    lock.lock();
}

DatabaseWriter::Try::Try(DatabaseWriter& writer, std::chrono::milliseconds wait, Yields yields) : writer_(writer)
{
    {
        std::unique_lock use(writer_.useMutex_);
        writer_.writerWants_ = true;
        writer_.useChanged_.wait(use, [&] { return !writer_.readerUses_; });  // its statements never wait
        writer_.writerWants_ = false;
        writer_.writerUses_ = true;
    }
    writer_.busyWait_->SetTimeout(wait);
    writer_.tryYields_ = yields;
}

DatabaseWriter::Try::~Try()
{
    writer_.tryYields_ = Yields::Never;
    writer_.busyWait_->SetTimeout(writer_.timing_.busyTimeout);
    writer_.busyWait_->ClearWaited();
    {
        std::lock_guard use(writer_.useMutex_);
        writer_.writerUses_ = false;
    }
    writer_.useChanged_.notify_all();
}

DatabaseWriter::Outcome DatabaseWriter::PrepareNow(std::chrono::milliseconds wait)
{
    if (!prepare_) return Outcome::Written;
    // As a rule no busy wait here: the switch to the write-ahead log waits
    // for the other readers while it holds the PENDING lock, which keeps
    // every new reader out. Refused, it lets go at once and is tried again
    // later. Taking precedence, it holds that lock for at most `wait`.
    busyWait_->SetTimeout(wait);
    try {
        prepare_(db_);
        prepare_ = nullptr;
        return Outcome::Written;
    } catch (const std::exception& e) {
        if (const auto* sql = dynamic_cast<const SQLite::Exception*>(&e); sql && SqlRows::MetLock(*sql))
            return Outcome::Locked;
        LOG_THROTTLED(LogLevel::Error, "Failed to open the {} database: {}", what_, e.what());
        return Outcome::Failed;
    }
}

std::string DatabaseWriter::Cause(LockMet met) const
{
    switch (met) {
    case LockMet::WriteLock: return fmt::format("another program holds the {} database's write lock", what_);
    case LockMet::Reads:
        return fmt::format("another program is reading the {} database, which keeps the commit out", what_);
    case LockMet::Prepare:
        return fmt::format("another program is using the {} database, which keeps its journal switch out", what_);
    }
    return {};
}

// Writes the batch in hand in one transaction, waiting at most `wait` for another
// connection's lock. Returns how many rows, from the front, have ended:
// written, or failed for good (logged); written_ tells which. Fewer than all
// when the file was locked; the rest is to be tried again.
std::size_t DatabaseWriter::Commit(std::chrono::milliseconds wait, bool precedence)
{
    const std::vector<DatabaseRow>& batch = batch_;  // changed only under mutex_, by this thread
    const Try attempt(*this, wait, Yields::ToDueReads);
    written_.assign(batch.size(), false);
    if (prepare_) {
        if (precedence)
            LOG_INFO(
                "The {} database's journal switch goes ahead of another program's reads for {} rows, "
                "keeping new reads out for at most {} ms",
                what_, batch.size(), kReadWait.count());
        const Outcome prepared = PrepareNow(precedence ? kReadWait : std::chrono::milliseconds(0));
        busyWait_->SetTimeout(wait);
        if (prepared == Outcome::Locked) {
            lastLock_ = LockMet::Prepare;
            return 0;
        }
        if (prepared == Outcome::Failed) return batch.size();
    }
    try {
        // The write lock first: a locked file stops the batch before its first row.
        db_.exec("BEGIN IMMEDIATE;");
    } catch (const SQLite::Exception& e) {
        if (SqlRows::MetLock(e)) {
            lastLock_ = LockMet::WriteLock;
            return 0;
        }
        LOG_THROTTLED(LogLevel::Error, "Failed to begin a {} batch of {} rows: {}", what_, batch.size(), e.what());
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
            lastLock_ = LockMet::Reads;  // the write lock is ours: readers keep a page's write out
            RollBack(db_);
            statements_.clear();  // a room's tables made in the transaction went with it
            return 0;
        }
        written_[i] = outcome == Outcome::Written;
    }
    try {
        // With a rollback journal another program's read of the moment holds
        // the commit back: it waits a moment for that read, keeping new ones
        // out, so reads that follow each other cannot hold the rows back for good.
        busyWait_->SetTimeout(std::max(wait, kReadWait));
        db_.exec("COMMIT;");
    } catch (const SQLite::Exception& e) {
        if (!SqlRows::MetLock(e))
            LOG_THROTTLED(LogLevel::Error, "Failed to commit a {} batch of {} rows: {}", what_, batch.size(), e.what());
        RollBack(db_);
        statements_.clear();  // a room's tables made in the transaction went with it
        written_.assign(batch.size(), false);
        if (!SqlRows::MetLock(e)) return batch.size();
        lastLock_ = LockMet::Reads;
        return 0;
    }
    return batch.size();
}

// One row; a failing row is logged (once a second at most: a broken file
// fails every row the stream brings) and the batch goes on. Locked when the
// row met another connection's lock: not written, to be tried again.
DatabaseWriter::Outcome DatabaseWriter::Write(const DatabaseRow& row, bool again)
{
    try {
        if (row.table == DatabaseRow::Table::Tables) {
            db_.exec(TablesSql(row));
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
        if (changed == 0 && row.table == DatabaseRow::Table::Picture) {
            LOG_INFO("Gift picture {} was stored already; the stored row stays", row.uid);
            return Outcome::Written;
        }
        LOG_THROTTLED(LogLevel::Error, "{}: SQLite returned {}", FailureText(row.table), changed);
    } catch (const std::exception& e) {
        if (const auto* sql = dynamic_cast<const SQLite::Exception*>(&e); sql && SqlRows::MetLock(*sql))
            return Outcome::Locked;
        // A statement kept from before may name tables another program
        // dropped since: the row is tried once more with them made afresh.
        if (statements_.erase({row.table, row.room}) != 0 && !again) return Write(row, true);
        LOG_THROTTLED(LogLevel::Error, "{}: {}", FailureText(row.table), e.what());
    }
    return Outcome::Failed;
}

SQLite::Statement& DatabaseWriter::StatementFor(const DatabaseRow& row)
{
    auto& slot = statements_[{row.table, row.room}];
    if (!slot) {
        // The first row of a room (or settings row, or picture) makes the tables it needs.
        db_.exec(TablesSql(row));
        slot = std::make_unique<SQLite::Statement>(db_, InsertSql(row.table, row.room));
    }
    return *slot;
}

void DatabaseWriter::CopyLog(bool end)
{
    std::error_code error;
    const std::uintmax_t size = std::filesystem::file_size(logFile_, error);
    if (!end && (error || size <= static_cast<std::uintmax_t>(EncryptedDatabase::kWriteAheadLogLimit))) return;
    bool blocked = false;
    try {
        // Between runs, a reader that began since the readers were done
        // holds the log back: the wait for it stays short, the log is cut
        // next time. At the end, another program reading the file keeps the
        // log from being removed with the last connection, its rows in the
        // file all the same; its read (or its write) is waited for a moment.
        const Try attempt(*this, end ? kEndCheckpointWait : kCheckpointWait);
        SQLite::Statement checkpoint(db_, "PRAGMA wal_checkpoint(TRUNCATE);");
        blocked = checkpoint.executeStep() && checkpoint.getColumn(0).getInt() != 0;
    } catch (const std::exception& e) {
        LOG_WARNING("The {} log was not copied into the file: {}", what_, e.what());
    }
    if (!end)
        LOG_DEBUG("Write-ahead log of {} bytes {}", size,
                  blocked ? "left for later: a reader still uses it" : "checkpointed and cut");
    else if (blocked)
        LOG_WARNING("The {} log was not copied into the file: a reader still uses it", what_);
}
