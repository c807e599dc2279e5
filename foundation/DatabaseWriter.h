#pragma once

// The one writer of a database file: every write to it (the history file's
// rows, a room's tables, the settings rows; the picture file's pictures and
// tables) is a row handed over here. Callers return at once; a thread of its
// own writes the rows in order, one transaction per batch, committed at the
// latest 50 ms after the batch's first row or at 1,000 rows. The first row
// of a table kind (or a Tables row) makes the tables it needs in the same
// transaction, so tables wait behind another program's lock as rows do.
//
// While another program holds a lock the rows need (its write lock, or with
// a rollback journal a read that keeps the commit out), the rows wait in
// memory (about 150 bytes and the row's text each): one WARNING when the
// wait begins, saying which, then one a minute (Clock::Get) with the rows
// and bytes waiting; once they are written their memory goes back to the
// system. The reads answer from what waits until its batch has ended: the
// newest row of each key (FindWaiting, WaitingRows), and the stamped rows of
// a period (WaitingRows with stamps), which a range read adds to the file's.
//
// The writer's thread is the one place that waits behind another program's
// lock, for rows and for reads alike: a read that must see the file is
// queued to it (QueueRead) and answered when the file is free; every other
// read reads now and fails at once (ReadNow, the history file's readers).
// The connection's busy handler (DataBaseBusyWait) lets no other thread wait.
//
// With a write-ahead log, overlapping reads keep the log from restarting:
// CheckpointLog asks the thread, once the readers are done, to copy a log
// grown past EncryptedDatabase::kWriteAheadLogLimit into the file and cut
// it, so the file shrinks back even when no row follows.

#include "EncryptedDatabase.h"
#include "User.h"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <source_location>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

struct DatabaseRow {
    // Gift, BlindBox, Danmaku and EnterRoomUser add a row of `room` keyed by
    // timeStamp. The keyed kinds replace the row of their key: SignInUser
    // and SendGiftUser (room, viewer uid), Config (the settings text `name`
    // of robot account `uid`), Picture (gift `uid`, kept when stored already)
    // and Tables (makes the tables of `room` and the settings table, or those
    // whose SQL `name` holds, where missing).
    enum class Table { Gift, BlindBox, Danmaku, EnterRoomUser, SignInUser, SendGiftUser, Config, Tables, Picture };
    Table table = Table::Danmaku;
    std::uint64_t room = 0;      // the table name's suffix, taken when the row was handed over
    std::int64_t timeStamp = 0;  // set by Push, for the rows keyed by it
    std::string name;            // gift name, danmaku text, settings text; unused for room entries and sign-ins
    std::int64_t price = 0;
    std::int32_t count = 0;    // gifts and blind boxes; a sign-in's streak days
    std::string originalName;  // blind boxes only
    std::int32_t originalPrice = 0;
    std::string uname;
    std::int64_t uid = 0;
    std::string url;      // the avatar's (SendGiftUser) or the picture's (Picture)
    std::string picture;  // Base64 (SendGiftUser, Picture)
    std::int64_t at = 0;  // the time column of SignInUser and SendGiftUser rows, as the caller took it
    // A sign-in's: true once its answer has been sent to the viewer (none:
    // never). A line on lost rows counts the viewers told apart.
    std::shared_ptr<const std::atomic<bool>> answered;
    // A keyed row's: runs on the writer thread, outside its lock, once the
    // row's batch has ended (`written` false when it failed for good, logged).
    std::function<void(bool written)> ended;
};

// The settings rows, one per robot account (made by the first write when missing).
inline constexpr const char* kCreateConfigTable =
    "CREATE TABLE IF NOT EXISTS config (uid INTEGER PRIMARY KEY, jsonConfig TEXT);";
// The picture file's tables, each made when missing.
inline constexpr const char* kCreatePictureTables =
    "CREATE TABLE IF NOT EXISTS giftImgs (id INTEGER PRIMARY KEY, name TEXT, price INTEGER, imageUrl "
    "TEXT, imageBase64 TEXT);"
    "CREATE TABLE IF NOT EXISTS backGroundImgs (id INTEGER PRIMARY KEY, imageBase64 TEXT);";

struct DatabaseWriterTiming {
    // How long one try of a batch waits for another connection's lock (its
    // commit at least DatabaseWriter::kReadWait, for another program's read).
    std::chrono::milliseconds busyTimeout{EncryptedDatabase::kBusyTimeoutMs};
    // How long the destructor keeps trying while the file stays locked.
    std::chrono::milliseconds stopLimit{5000};
};

class DataBaseBusyWait;

class DatabaseWriter {
public:
    static constexpr std::size_t kMaxBatchRows = 1000;
    static constexpr std::chrono::milliseconds kMaxBatchDelay{50};
    using Timing = DatabaseWriterTiming;

    // Makes the connection ready for rows (EncryptedDatabase::Ready: the
    // key checked, the journal mode set); throws SQLite::Exception.
    using Prepare = std::function<void(SQLite::Database&)>;

    // `what` names the file's rows in the log ("history", "picture").
    // `prepare`, when given, runs on the writer thread as it starts (a new
    // file gets its header there) and before the first batch. As a rule it
    // never waits for another program's lock, as the switch of an older
    // file to the write-ahead log would hold the PENDING lock that keeps
    // every new reader out while it waits. Refused by a lock, it is tried
    // again after the writer's pause until the file is free; the rows wait
    // for it, the queued reads do not. Reads that follow each other without
    // a gap (a tool reading in a loop) would refuse it for good, so it takes
    // precedence as SQLite's own commit does, waiting at most kReadWait with
    // new readers kept out while the readers of the moment finish: for the
    // rows of a Finish before the process ends and of the writer's end, and
    // once rows have waited kPrecedenceAfter (Clock::Get) for it, then once
    // every kPrecedenceAfter while it is refused. A try that fails otherwise
    // fails the batch in hand (logged), the next batch trying again.
    DatabaseWriter(SQLite::Database connection, std::string what, Timing timing = {}, Prepare prepare = {});
    // Commits every row handed over (with the file locked throughout, tries
    // for Timing::stopLimit, then logs the rows lost and what is among
    // them), then copies the log into the file and cuts it, so a program
    // reading the file after the quit finds every row in it.
    ~DatabaseWriter();

    DatabaseWriter(const DatabaseWriter&) = delete;
    DatabaseWriter& operator=(const DatabaseWriter&) = delete;

    // Queues the row, any thread; rows are committed in this order. Returns
    // the stamp given to a row keyed by its time (microseconds since 1970,
    // above every stamp handed out before in this process), else 0.
    std::int64_t Push(DatabaseRow row);

    // The newest keyed row of `table` under (room, uid) handed over and not
    // ended yet (a Tables row: uid 0); any thread. Its `ended` stays the writer's.
    std::optional<DatabaseRow> FindWaiting(DatabaseRow::Table table, std::uint64_t room, std::int64_t uid);
    // Every such row of `table` in `room`, ascending uid.
    std::vector<DatabaseRow> WaitingRows(DatabaseRow::Table table, std::uint64_t room);
    // The rows of a table keyed by their stamp (Gift, BlindBox, Danmaku,
    // EnterRoomUser) in `room` handed over and not ended yet, stamped from
    // `from` to `to` (inclusive) and taken by `keep` (none: all), in stamp
    // order; any thread. `keep` runs under the writer's lock: a test of the
    // row, nothing that waits. A row whose batch ends after this call is in
    // the file for a read that begins after it.
    using Keep = std::function<bool(const DatabaseRow&)>;
    std::vector<DatabaseRow> WaitingRows(DatabaseRow::Table table, std::uint64_t room, std::int64_t from,
                                         std::int64_t to, const Keep& keep = {});

    // Commits now every row handed over before the call and waits for it, at
    // most `limit`; false when that did not happen in time. A wait: never on
    // the shared worker pool nor the window's thread (PoolWaitCheck).
    bool Flush(std::chrono::milliseconds limit, const std::source_location& caller = std::source_location::current());

    // What follows a Finish: the writer goes on (the robot's stop; rows
    // that still wait are written once the lock goes), or the process ends
    // (the quit, which does not destroy the writer; they are lost).
    enum class Then { WriterGoesOn, ProcessEnds };
    // The end's steps for the quit and the robot's stop: Flush within
    // `limit`, else a line saying how many rows still wait and false: a
    // WARNING that they are written once the lock goes, or before the
    // process ends an ERROR that they are lost if it ends now, and what is
    // among them; then the log copied into the file within what is left of
    // `limit`. A wait, checked as Flush is.
    bool Finish(std::chrono::milliseconds limit, Then then,
                const std::source_location& caller = std::source_location::current());

    // Runs `read` on the writer's connection, on the calling thread, between
    // two tries: a read that never waits for another program. It waits for
    // the writer's own work of the moment (a try's statements, or another
    // thread's ReadNow), never for a try that waits for another program's
    // lock: then it throws SQLite::Exception with SQLITE_BUSY at once
    // ("busy"), as do `read`'s own statements when they meet a lock. Any
    // thread.
    void ReadNow(const std::function<void(SQLite::Database&)>& read);

    // A read that must see the file, queued to this writer: `read` runs on
    // the writer thread, on its connection, at the writer's next turn
    // between two batches (before a batch that met a lock is tried again; a
    // batch's try waiting for another program's lock gives way to it), and
    // waits behind another program's lock as rows do: a try that meets
    // one (SQLITE_BUSY, SQLITE_LOCKED thrown out of `read`) leaves it queued,
    // tried again after the writer's pause until the file is free. It reads
    // what the file holds (while the prepare step has not run, each read
    // follows a try of it): rows handed over and not written yet are the
    // caller's to add (FindWaiting, WaitingRows, callable from `read`).
    // Reads run in the order queued. `done` is told once, on the writer
    // thread outside its lock: Read once `read` returned; Failed, with the
    // exception's text, when it threw anything else; Locked when the file
    // stayed locked until the writer's end (the read was never made). Any
    // thread; returns at once. `waits`, when given, is told once before
    // that, on the writer thread, when the read first meets another
    // program's lock (it then waits for the file), or when a read queued
    // before it meets one (it waits behind that read). `read`, `done` and `waits`
    // never wait for the writer (Flush) and hand long work on to a thread of
    // their own.
    enum class ReadEnd { Read, Failed, Locked };
    using ReadStep = std::function<void(SQLite::Database&)>;
    using ReadDone = std::function<void(ReadEnd end, const std::string& failure)>;
    void QueueRead(ReadStep read, ReadDone done, std::function<void()> waits = {});

    // Rows handed over whose batch has not ended yet (not committed, nor
    // failed for good), Tables rows left out (the next start makes them).
    std::uint64_t Waiting();
    // Rows the queues hold room for: about one batch once a backlog is written.
    std::size_t ReservedRows();
    // Asks for the log checkpoint described above; returns at once.
    void CheckpointLog();

    // How long the checkpoint waits for a reader that began meanwhile (else the log is cut next time).
    static constexpr std::chrono::milliseconds kCheckpointWait{200};
    // How long the checkpoint at the end waits for another program's read or write.
    static constexpr std::chrono::milliseconds kEndCheckpointWait{1000};

private:
    // Pause between two tries of a batch, a queued read or the prepare step
    // that met a lock, on top of the busy timeout.
    static constexpr std::chrono::milliseconds kRetryPause{100};
    // How long one try of a queued read waits for another program's lock:
    // a lock of a moment passes unseen, a longer one has the read told to
    // wait (its caller told) and tried again after the pause.
    static constexpr std::chrono::milliseconds kReadTryWait{200};
    // How long a commit waits at least for another program's read to end;
    // also the prepare step's wait when it takes precedence.
    static constexpr std::chrono::milliseconds kReadWait{250};
    // How long rows wait for the prepare step refused by another program's
    // reads before it takes precedence over them, and between two such tries.
    static constexpr std::chrono::minutes kPrecedenceAfter{1};
    // Between two lines on a backlog behind another program's lock.
    static constexpr std::chrono::minutes kBacklogLogInterval{1};

    enum class Outcome { Written, Failed, Locked };
    // What kept a batch out, for the lines on rows waiting.
    enum class LockMet { WriteLock, Reads, Prepare };
    std::string Cause(LockMet met) const;
    struct QueuedRead {
        ReadStep read;
        ReadDone done;
        std::function<void()> waits;  // emptied once told
        bool waited = false;          // it met a lock: said once
    };
    using Key = std::tuple<DatabaseRow::Table, std::uint64_t, std::int64_t>;  // table, room, uid

    void Run();
    // Runs the queued reads in order, mutex_ held (let go around each);
    // false when one met another program's lock: it and those after it
    // wait for the next try.
    bool RunReads(std::unique_lock<std::mutex>& lock, std::chrono::milliseconds wait);
    // Tells the reads still queued that the file stayed locked. mutex_ held (let go around it).
    void EndReads(std::unique_lock<std::mutex>& lock);
    void Tell(const ReadDone& done, ReadEnd end, const std::string& failure);

    // Whether a try's wait for another program's lock ends once a queued
    // read's turn has come: a batch's does, so the read (which the lock
    // may not keep out: a write lock on the write-ahead log) goes first and
    // the batch is tried again after it.
    enum class Yields { Never, ToDueReads };
    // One use of the connection by the writer thread (a batch, a queued
    // read, the prepare step, a checkpoint): held against the ReadNows of
    // other threads (waiting for the one of the moment), with the busy wait
    // `wait`; at its end the wait is the writer's again.
    class Try {
    public:
        Try(DatabaseWriter& writer, std::chrono::milliseconds wait, Yields yields = Yields::Never);
        ~Try();
        Try(const Try&) = delete;
        Try& operator=(const Try&) = delete;

    private:
        DatabaseWriter& writer_;
    };
    bool ReadsDue() const;              // a queued read's turn has come; mutex_ held
    std::uint64_t RowsWaiting() const;  // Waiting(), mutex_ held
    // What is among the rows waiting, for a line on rows lost; `when` ends
    // the settings row's part. mutex_ held.
    std::string LossNote(const char* when) const;
    // The row handed over `at`th (counted as pushed_), not ended yet. mutex_ held.
    const DatabaseRow& RowAt(std::uint64_t at) const;
    // Moves the next batch (at most kMaxBatchRows, in order) into batch_. mutex_ held.
    void TakeBatch();
    // `precedence`: the prepare step, still to run, takes precedence over
    // another program's readers.
    std::size_t Commit(std::chrono::milliseconds wait, bool precedence);
    // The prepare step, waiting at most `wait` for another program's lock
    // (none as a rule); Written once it has run (or when there is none).
    // Inside a Try.
    Outcome PrepareNow(std::chrono::milliseconds wait = std::chrono::milliseconds(0));
    // Ends the batch's first `ended` rows, running their `ended`. mutex_ held.
    void EndRows(std::size_t ended, std::unique_lock<std::mutex>& lock);
    // Gives the queue's spare room back once a backlog is written; mutex_
    // held (let go while the memory is freed), the queue empty.
    void ReleaseSpareRoom(std::unique_lock<std::mutex>& lock);
    // The checkpoint: at the end (`end`, Finish) whatever the log's size,
    // else only a log grown past its limit.
    void CopyLog(bool end);
    Outcome Write(const DatabaseRow& row, bool again = false);
    SQLite::Statement& StatementFor(const DatabaseRow& row);

    // db_'s busy wait (the timeouts above), which lets the writer thread
    // alone wait and tells a ReadNow when a try waits for another program;
    // set once db_ is open, ends after it closes.
    std::unique_ptr<DataBaseBusyWait> busyWait_;
    SQLite::Database db_;  // the writer thread's (ReadNow between its tries; the destructor after it)
    const std::string what_;
    const Timing timing_;
    Prepare prepare_;                      // writer thread; emptied once it succeeded
    const std::filesystem::path logFile_;  // the write-ahead log of db_'s file
    std::map<std::pair<DatabaseRow::Table, std::uint64_t>, std::unique_ptr<SQLite::Statement>> statements_;
    std::vector<bool> written_;  // per row of the last Commit: written, not failed (writer thread)
    std::atomic<LockMet> lastLock_{LockMet::WriteLock};  // what the last batch that waited met
    Yields tryYields_ = Yields::Never;                   // the try in hand's (writer thread)

    // Who uses db_: the writer thread (a Try) or one ReadNow at a time.
    std::mutex useMutex_;
    std::condition_variable useChanged_;  // a use ended, or a try began to wait for another program
    bool writerUses_ = false;
    bool writerWants_ = false;  // the writer waits for the ReadNow of the moment: no new one goes first
    bool readerUses_ = false;

    std::mutex mutex_;                   // guards everything below
    std::condition_variable wake_;       // to the writer thread
    std::condition_variable committed_;  // to Flush callers
    // The batch in hand, kept whole while another program holds the lock;
    // read by the writer thread outside the lock.
    std::vector<DatabaseRow> batch_;
    std::deque<DatabaseRow> pending_;  // the rows after it; a backlog is taken off its front a batch at a time
    std::deque<QueuedRead> reads_;     // QueueRead's, in order
    // When the reads are tried again after one met a lock.
    std::chrono::steady_clock::time_point readsDue_;
    // Where the newest keyed row of each key not ended yet is (RowAt).
    std::map<Key, std::uint64_t> keyed_;
    std::chrono::steady_clock::time_point firstPendingAt_;
    std::uint64_t pushed_ = 0;         // rows handed over so far
    std::uint64_t done_ = 0;           // of those, rows whose batch has ended (committed or failed)
    std::uint64_t tablesWaiting_ = 0;  // Tables rows handed over and not ended
    std::uint64_t waitingBytes_ = 0;   // about what the rows not done yet hold
    std::uint64_t flushTo_ = 0;        // a Flush waits for done_ to reach this
    // A Finish before the process ends waits for done_ to reach this: the
    // prepare step takes precedence for those rows.
    std::uint64_t endFlushTo_ = 0;
    std::int64_t lastStamp_ = 0;
    bool stopping_ = false;
    std::chrono::steady_clock::time_point stopBy_;  // set with stopping_: the end of the tries
    bool checkpointWanted_ = false;
    bool copyWanted_ = false;       // Finish asked
    std::uint64_t copiesDone_ = 0;  // Finish's waits watch it
    std::thread thread_;
};
