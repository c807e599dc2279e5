#pragma once

// The one writer of the history rows (gifts, blind boxes, danmaku, room
// entries) of one database file: callers hand a row over and return at once;
// a thread of its own writes the rows in groups, one transaction per batch,
// committed at the latest 50 ms after the batch's first row or as soon as it
// holds 1,000 rows, with its prepared statements kept for reuse. Readers on
// other connections see a row once its batch has committed.
//
// The connection it is given is its own: nothing else may use it.
//
// The write-ahead log restarts only when no reader's snapshot still needs
// it; reads that overlap one another keep it growing while rows come in.
// CheckpointLog asks the thread, once the readers are done, to copy a log
// grown past EncryptedDatabase::kWriteAheadLogLimit into the file and cut
// it to nothing, so the file shrinks back even when no row follows.

#include "EncryptedDatabase.h"
#include "User.h"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

struct HistoryRow {
    enum class Table { Gift, BlindBox, Danmaku, EnterRoomUser };
    Table table = Table::Danmaku;
    std::uint64_t room = 0;      // the table name's suffix, taken when the row was handed over
    std::int64_t timeStamp = 0;  // set by Push
    std::string name;            // gift name, danmaku text; unused for room entries
    std::int32_t price = 0;
    std::int32_t count = 0;
    std::string originalName;  // blind boxes only
    std::int32_t originalPrice = 0;
    std::string uname;
    std::int64_t uid = 0;
};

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
    // locked throughout, ends after Timing::stopLimit and logs the rows lost.
    ~HistoryWriter();

    HistoryWriter(const HistoryWriter&) = delete;
    HistoryWriter& operator=(const HistoryWriter&) = delete;

    // Stamps the row (microseconds since 1970, above every stamp handed out
    // before in this process) and queues it; any thread. Rows are committed
    // in the order of their stamps.
    void Push(HistoryRow row);

    // Commits now every row handed over before the call and waits for it, at
    // most `limit`; false when that did not happen in time.
    bool Flush(std::chrono::milliseconds limit);

    // Rows handed over whose batch has not ended yet (not committed, nor
    // failed for good); any thread. What a Flush that ran out leaves.
    std::uint64_t Waiting();

    // Asks for the log checkpoint described above, run between two batches;
    // returns at once. Any thread.
    void CheckpointLog();

    // How long the checkpoint waits for a reader that began meanwhile before
    // it leaves the log for the next time the readers are done.
    static constexpr std::chrono::milliseconds kCheckpointWait{200};

private:
    // Pause between two tries of a batch that met a lock, on top of the busy timeout.
    static constexpr std::chrono::milliseconds kRetryPause{100};

    void Run();
    std::size_t Commit(const std::vector<HistoryRow>& batch, std::chrono::milliseconds wait);
    void TruncateLargeLog();
    bool Write(const HistoryRow& row);
    SQLite::Statement& StatementFor(const HistoryRow& row);

    SQLite::Database db_;  // used by the writer thread alone (and the destructor after it)
    const Timing timing_;
    const std::filesystem::path logFile_;  // the write-ahead log of db_'s file
    std::map<std::pair<HistoryRow::Table, std::uint64_t>, std::unique_ptr<SQLite::Statement>> statements_;

    std::mutex mutex_;                   // guards everything below
    std::condition_variable wake_;       // to the writer thread
    std::condition_variable committed_;  // to Flush callers
    std::vector<HistoryRow> pending_;
    std::chrono::steady_clock::time_point firstPendingAt_;
    std::uint64_t pushed_ = 0;   // rows handed over so far
    std::uint64_t done_ = 0;     // of those, rows whose batch has ended (committed or failed)
    std::uint64_t flushTo_ = 0;  // a Flush waits for done_ to reach this
    std::int64_t lastStamp_ = 0;
    bool stopping_ = false;
    std::chrono::steady_clock::time_point stopBy_;  // set with stopping_: the end of the tries
    bool checkpointWanted_ = false;
    std::thread thread_;
};
