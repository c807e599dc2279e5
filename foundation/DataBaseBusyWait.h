#pragma once

// The busy handler of a shared database connection: waits for another
// connection's lock as SQLite's busy timeout does (the same steps, at most
// the timeout). A statement made under a NoWait scope does not wait at all:
// it fails at once with SQLITE_BUSY. Every other statement may wait, and is
// made inside a Waiting scope, which names the call and its caller: the
// scope tells PoolWaitCheck as it begins (a call on the shared worker pool
// stops a test run, lock or none), and a statement that meets a lock tells
// it again, so that one that would wait on the GUI thread outside the
// start's wait stops the run. A statement begun outside both scopes is
// checked on its own (PoolWaitCheck::CheckDatabaseStatement). (Kept apart
// from DataBase.cpp: SQLCipher's sqlite3.h and SQLiteCpp's headers do not
// compile together.)

#include <atomic>
#include <chrono>
#include <source_location>
#include <string_view>

struct sqlite3;

class DataBaseBusyWait {
public:
    // Replaces the busy timeout of `connection`, which must close before
    // this ends. With Statements::Unchecked (a connection of one thread of
    // its own, such as a file's writer, whose other users check their
    // calls) neither its statements nor its waits are checked here.
    enum class Statements { Checked, Unchecked };
    DataBaseBusyWait(sqlite3* connection, std::chrono::milliseconds timeout,
                     Statements statements = Statements::Checked);

    // The wait from the next lock met on; any thread.
    void SetTimeout(std::chrono::milliseconds timeout);
    // Whether a statement began to wait for another connection's lock (a
    // lock met with a timeout left) since the last ClearWaited; any thread.
    bool Waited() const { return waited_.load(); }
    void ClearWaited() { waited_ = false; }

    DataBaseBusyWait(const DataBaseBusyWait&) = delete;
    DataBaseBusyWait& operator=(const DataBaseBusyWait&) = delete;

    // While one lives on a thread, that thread's statements on a connection
    // with this handler give up at the first lock they meet. Scopes nest.
    class NoWait {
    public:
        NoWait();
        ~NoWait();
        NoWait(const NoWait&) = delete;
        NoWait& operator=(const NoWait&) = delete;
    };

    // While one lives on a thread, a wait of that thread's statements is
    // checked as `what`, called from `caller` (both must outlive it); the
    // pool's check is made as it begins.
    class Waiting {
    public:
        Waiting(std::string_view what, const std::source_location& caller);
        ~Waiting();
        Waiting(const Waiting&) = delete;
        Waiting& operator=(const Waiting&) = delete;

        const std::string_view what;
        const std::source_location& caller;

    private:
        const Waiting* outer_;  // the scope this one is inside, if any
    };

private:
    // SQLite's busy handler: 1 to try again, 0 to give up.
    static int WaitForLock(void* self, int tries);
    // SQLite's trace of each statement as it begins (SQLITE_TRACE_STMT).
    static int OnStatement(unsigned event, void* context, void* statement, void* sql);

    const bool checked_;  // Statements::Checked
    std::atomic<int> timeoutMs_;
    std::atomic<bool> waited_{false};
};
