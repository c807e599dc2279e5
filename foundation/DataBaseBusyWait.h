#pragma once

// The busy handler of a shared database connection: waits for another
// connection's lock as SQLite's busy timeout does (the same steps, at most
// the timeout), but first tells PoolWaitCheck, so that in test builds a
// statement that would wait for another program's lock on a thread of the
// shared worker pool, or on the GUI thread outside the start's wait, stops
// the run, with the connection's file named. A statement made under a
// NoWait scope does not wait at all: it fails at once with SQLITE_BUSY. (Kept
// apart from DataBase.cpp: SQLCipher's sqlite3.h and SQLiteCpp's headers do
// not compile together.)

#include <chrono>
#include <string>

struct sqlite3;

class DataBaseBusyWait {
public:
    // Replaces the busy timeout of `connection`, which must close before
    // this ends.
    DataBaseBusyWait(sqlite3* connection, std::string fileName, std::chrono::milliseconds timeout);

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

private:
    // SQLite's busy handler: 1 to try again, 0 to give up.
    static int WaitForLock(void* self, int tries);

    const std::string fileName_;
    const int timeoutMs_;
};
