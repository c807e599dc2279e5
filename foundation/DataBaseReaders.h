#pragma once

// The read-only connections of the history file, lent one to a reader at a
// time: each long read (a statistics load, a picture export, a keyword
// reply) runs on a connection of its own. Readers of the write-ahead log
// run beside the writer and each other, none waits for another, and the
// error text a failed read leaves belongs to its own connection. Opening a
// connection derives the key (tens of milliseconds), so a returned one is
// kept for the next reader, at most kMaxIdle of them; a reader that finds
// none idle opens one more. When the last lent connection comes back (no
// long read is running), `onIdle` is called on that thread: the moment to
// checkpoint the log that the reads' snapshots kept from restarting. Any
// thread. A lent connection's statements never wait for another program's
// lock: one that meets it (an exclusive lock, the log being reset) fails at
// once with SQLITE_BUSY. A read that must wait for the file is queued to
// the writer instead (DatabaseWriter::QueueRead).

#include <SQLiteCpp/Database.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

class DataBaseReaders {
public:
    // The shared worker pool's four threads and an export lane or two.
    static constexpr std::size_t kMaxIdle = 6;

    // `open` makes a new read-only connection (or throws) whose statements,
    // those of its opening included, never wait for a lock. `onIdle` must
    // not borrow.
    using Opener = std::function<SQLite::Database()>;
    explicit DataBaseReaders(Opener open, std::function<void()> onIdle = {});
    ~DataBaseReaders();

    DataBaseReaders(const DataBaseReaders&) = delete;
    DataBaseReaders& operator=(const DataBaseReaders&) = delete;

    // A connection for the caller alone until the pointer is released, which
    // gives it back. Throws when a new one cannot be opened. The pool must
    // outlive every lent connection. Any thread, the pool's too.
    std::shared_ptr<SQLite::Database> Borrow();

    // Connections kept for the next readers.
    std::size_t Idle() const;

    // The pool held still for a step of the file's writer that takes the
    // file's exclusive lock (an older file's switch to the write-ahead log):
    // owned only while no connection is lent, and none is lent until it
    // goes (Borrow waits for that step), so no read of ours meets that lock
    // and fails busy. Not owned while a read is under way: the step is tried
    // again later. Any thread.
    std::unique_lock<std::mutex> TryHoldStill();

private:
    void GiveBack(SQLite::Database* connection);

    Opener open_;
    std::function<void()> onIdle_;
    mutable std::mutex mutex_;  // guards idle_ and lent_
    std::vector<std::unique_ptr<SQLite::Database>> idle_;
    std::size_t lent_ = 0;  // connections borrowed and not yet given back
};
