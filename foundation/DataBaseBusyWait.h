#pragma once

// The busy handler of a connection of ours to a database file: the one rule
// of waiting for another connection's lock. Only the connection's waiter
// (the file's writer thread, DatabaseWriter) waits, as SQLite's busy timeout
// does (the same steps, at most the timeout); a statement on any other
// thread that meets a lock fails at once with SQLITE_BUSY ("database is
// locked"): busy, never a wait. Test builds check the rule where it could
// be broken: a statement that begins off the waiter's thread while the
// connection's timeout asks for a wait (its user forgot to ask for none)
// stops the run with a line naming the statement (PoolWaitCheck).
// (Kept apart from the SQLiteCpp users: SQLCipher's sqlite3.h and
// SQLiteCpp's headers do not compile together.)

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <utility>

struct sqlite3;

class DataBaseBusyWait {
public:
    // Replaces the busy handler of `connection`, which must close before
    // this ends. Nobody waits until SetWaiter names the thread that may.
    DataBaseBusyWait(sqlite3* connection, std::chrono::milliseconds timeout);

    DataBaseBusyWait(const DataBaseBusyWait&) = delete;
    DataBaseBusyWait& operator=(const DataBaseBusyWait&) = delete;

    // The thread whose statements wait, from now on; any thread.
    void SetWaiter(std::thread::id waiter) { waiter_ = waiter; }
    // The waiter's wait from the next lock met on (0: none); asked for by
    // the connection's user of the moment. Any thread.
    void SetTimeout(std::chrono::milliseconds timeout);
    // Whether a statement began to wait for another connection's lock (a
    // lock met with a timeout left) since the last ClearWaited; any thread.
    bool Waited() const { return waited_.load(); }
    void ClearWaited() { waited_ = false; }
    // Called on the waiter's thread as a wait begins (once until
    // ClearWaited), before it sleeps; set before any statement runs.
    void OnWaitBegins(std::function<void()> call) { onWait_ = std::move(call); }
    // Asked on the waiter's thread before each sleep: true ends the wait
    // there (the statement fails busy at once), as the waiter has work of
    // its own that must not stand behind it; set before any statement runs.
    void GiveWayWhen(std::function<bool()> ask) { giveWay_ = std::move(ask); }

private:
    // SQLite's busy handler: 1 to try again, 0 to give up.
    static int WaitForLock(void* self, int tries);
    // SQLite's trace of each statement as it begins (SQLITE_TRACE_STMT).
    static int OnStatement(unsigned event, void* self, void* statement, void* sql);

    std::atomic<std::thread::id> waiter_{};
    std::atomic<int> timeoutMs_;
    std::atomic<bool> waited_{false};
    std::function<void()> onWait_;
    std::function<bool()> giveWay_;
};
