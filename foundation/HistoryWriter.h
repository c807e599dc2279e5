#pragma once

// The one writer of the history rows (gifts, blind boxes, danmaku, room
// entries, and the sign-in and avatar rows that replace the row of their
// uid, as do the settings rows that met another program's lock) of one
// database file: callers hand a row over and return at once;
// a thread of its own writes the rows in groups, one transaction per batch,
// committed at the latest 50 ms after the batch's first row or as soon as it
// holds 1,000 rows, with its prepared statements kept for reuse. Readers on
// other connections see a row once its batch has committed. It makes the
// tables too: a room's tables in the transaction of its first row (or of a
// Tables row), so they wait behind another program's lock as rows do.
//
// The connection it is given is its own: nothing else may use it.
//
// The write-ahead log restarts only when no reader's snapshot still needs
// it; reads that overlap one another keep it growing while rows come in.
// CheckpointLog asks the thread, once the readers are done, to copy a log
// grown past EncryptedDatabase::kWriteAheadLogLimit into the file and cut
// it to nothing, so the file shrinks back even when no row follows.
//
// While another program holds the file's write lock, the rows wait in
// memory (about 150 bytes and the row's text each): one WARNING when the
// wait begins, then one a minute (Clock::Get) with the rows and bytes
// waiting. Once the backlog is written its memory goes back to the system.

#include "EncryptedDatabase.h"
#include "User.h"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <source_location>
#include <string>
#include <thread>
#include <utility>
#include <vector>

struct HistoryRow {
    // SignInUser and SendGiftUser replace the row of their uid (INSERT OR
    // REPLACE); so does Config, the settings row of robot account `uid`
    // (text `name`, not tied to a room); Tables makes the tables of `room`
    // (and the settings table) where they are missing; the others add a row
    // keyed by timeStamp.
    enum class Table { Gift, BlindBox, Danmaku, EnterRoomUser, SignInUser, SendGiftUser, Config, Tables };
    Table table = Table::Danmaku;
    std::uint64_t room = 0;      // the table name's suffix, taken when the row was handed over
    std::int64_t timeStamp = 0;  // set by Push
    std::string name;            // gift name, danmaku text, avatar URL; unused for room entries and sign-ins
    std::int32_t price = 0;
    std::int32_t count = 0;    // gifts and blind boxes; a sign-in's streak days
    std::string originalName;  // blind boxes only
    std::int32_t originalPrice = 0;
    std::string uname;
    std::int64_t uid = 0;
    std::string picture;  // the avatar's Base64 (SendGiftUser)
    std::int64_t at = 0;  // the time column of SignInUser and SendGiftUser rows, as the caller took it
};

// The settings rows, one per robot account (made by the first write when missing).
inline constexpr const char* kCreateConfigTable =
    "CREATE TABLE IF NOT EXISTS config (uid INTEGER PRIMARY KEY, jsonConfig TEXT);";

class HistoryWriter {
public:
    static constexpr std::size_t kMaxBatchRows = 1000;
    static constexpr std::chrono::milliseconds kMaxBatchDelay{50};

    struct Timing {
        // How long one try of a batch waits for another connection's lock.
        std::chrono::milliseconds busyTimeout{EncryptedDatabase::kBusyTimeoutMs};
        // How long the destructor keeps trying while the file stays locked.
        std::chrono::milliseconds stopLimit{5000};
    };

    explicit HistoryWriter(SQLite::Database connection);
    HistoryWriter(SQLite::Database connection, Timing timing);
    // Commits every row handed over, then ends the thread; with the file
    // locked throughout, ends after Timing::stopLimit and logs the rows lost
    // (and the sign-ins among them, already answered to their viewers).
    // Then copies the log into the file and cuts it (a checkpoint), so a
    // program reading the file after the quit finds every row in it.
    ~HistoryWriter();

    HistoryWriter(const HistoryWriter&) = delete;
    HistoryWriter& operator=(const HistoryWriter&) = delete;

    // Stamps the row (microseconds since 1970, above every stamp handed out
    // before in this process; a Tables row none) and queues it; any thread.
    // Rows are committed in the order they were handed over. Returns the
    // stamp.
    std::int64_t Push(HistoryRow row);

    // Called on the writer thread, outside its lock, for each SignInUser,
    // SendGiftUser, Config and Tables row once its batch has ended: `written`
    // false when the row failed for good (logged). Set before the first Push.
    using EndedHook = std::function<void(const HistoryRow& row, bool written)>;
    void OnKeyedRowEnded(EndedHook hook);

    // Commits now every row handed over before the call and waits for it, at
    // most `limit`; false when that did not happen in time. A wait: never on
    // the shared worker pool nor the window's thread (PoolWaitCheck, naming
    // `caller`).
    bool Flush(std::chrono::milliseconds limit, const std::source_location& caller = std::source_location::current());

    // Rows handed over whose batch has not ended yet (not committed, nor
    // failed for good); any thread. What a Flush that ran out leaves. A
    // Tables row is not counted: tables left unmade lose no data (the next
    // start makes them).
    std::uint64_t Waiting();

    // Rows the queues have room for without asking the system for more:
    // after a backlog is written, back to about one batch.
    std::size_t ReservedRows();

    // Asks for the log checkpoint described above, run between two batches;
    // returns at once. Any thread.
    void CheckpointLog();

    // Copies the whole log into the file and cuts it, between two batches,
    // as the end does, and waits for that, at most `limit` (the copy itself
    // waits at most kEndCheckpointWait for another program's read or
    // write); false when it did not end in time. For a process that ends
    // without destroying the writer. A wait, checked as Flush is.
    bool CopyLogIntoFile(std::chrono::milliseconds limit,
                         const std::source_location& caller = std::source_location::current());

    // How long the checkpoint waits for a reader that began meanwhile before
    // it leaves the log for the next time the readers are done.
    static constexpr std::chrono::milliseconds kCheckpointWait{200};
    // How long the checkpoint at the end waits for another program's read or write.
    static constexpr std::chrono::milliseconds kEndCheckpointWait{1000};

private:
    // Pause between two tries of a batch that met a lock, on top of the busy timeout.
    static constexpr std::chrono::milliseconds kRetryPause{100};
    // Between two lines on a backlog behind another program's lock.
    static constexpr std::chrono::minutes kBacklogLogInterval{1};

    enum class Outcome { Written, Failed, Locked };

    void Run();
    // Rows handed over and not yet in a batch. mutex_ held.
    std::size_t Queued() const;
    // Rows handed over and not ended, Tables rows left out. mutex_ held.
    std::uint64_t RowsWaiting() const;
    // Moves the next batch (at most kMaxBatchRows, in order) into `batch`. mutex_ held.
    void TakeBatch(std::vector<HistoryRow>& batch);
    std::size_t Commit(const std::vector<HistoryRow>& batch, std::chrono::milliseconds wait);
    // Counts the `ended` rows at the batch's front as done and tells the hook. mutex_ held.
    void EndRows(std::vector<HistoryRow>& batch, std::size_t ended, std::unique_lock<std::mutex>& lock);
    // Gives the queues' spare room back once a backlog is written; mutex_
    // held, let go while the memory is freed.
    void ReleaseSpareRoom(std::vector<HistoryRow>& batch, std::unique_lock<std::mutex>& lock);
    void TruncateLargeLog();
    void CopyLogNow();  // writer thread, or the destructor after it
    Outcome Write(const HistoryRow& row);
    // The tables a row needs (its room's, or the settings table), made
    // where missing; throws on failure.
    void MakeTables(const HistoryRow& row);
    // Rows handed over and not ended that are sign-ins. mutex_ held.
    std::size_t QueuedSignIns(const std::vector<HistoryRow>& batch) const;
    SQLite::Statement& StatementFor(const HistoryRow& row);

    SQLite::Database db_;  // used by the writer thread alone (and the destructor after it)
    const Timing timing_;
    const std::filesystem::path logFile_;  // the write-ahead log of db_'s file
    std::map<std::pair<HistoryRow::Table, std::uint64_t>, std::unique_ptr<SQLite::Statement>> statements_;
    std::vector<bool> written_;  // per row of the last Commit: written, not failed (writer thread)
    EndedHook ended_;

    std::mutex mutex_;                   // guards everything below
    std::condition_variable wake_;       // to the writer thread
    std::condition_variable committed_;  // to Flush callers
    std::vector<HistoryRow> pending_;
    // A backlog taken off pending_ in one piece; its rows from backlogAt_ on
    // come before those of pending_.
    std::vector<HistoryRow> backlog_;
    std::size_t backlogAt_ = 0;
    std::chrono::steady_clock::time_point firstPendingAt_;
    std::uint64_t pushed_ = 0;         // rows handed over so far
    std::uint64_t done_ = 0;           // of those, rows whose batch has ended (committed or failed)
    std::uint64_t tablesWaiting_ = 0;  // Tables rows handed over and not ended
    std::uint64_t waitingBytes_ = 0;   // about what the rows not done yet hold
    std::size_t batchRoom_ = 0;        // the writer thread's batch capacity, as last seen
    std::uint64_t flushTo_ = 0;        // a Flush waits for done_ to reach this
    std::int64_t lastStamp_ = 0;
    bool stopping_ = false;
    std::chrono::steady_clock::time_point stopBy_;  // set with stopping_: the end of the tries
    bool checkpointWanted_ = false;
    bool copyWanted_ = false;       // CopyLogIntoFile asked
    std::uint64_t copiesDone_ = 0;  // CopyLogIntoFile's waits watch it
    std::thread thread_;
};
