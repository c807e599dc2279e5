#pragma once

// Holds a shared connection's own mutex over a call and the read of the
// error text it leaves. SQLite serialises every call on a connection, but
// the error text a failed call leaves belongs to the connection: SQLiteCpp's
// exceptions read it with sqlite3_errmsg after the call, and another
// thread's next failure on the same connection frees it while it is being
// read. Recursive, so a thread that holds it may run further statements on
// the connection. (SQLCipher's sqlite3.h and SQLiteCpp's headers do not
// compile together, hence the raw handle.)

struct sqlite3;
struct sqlite3_mutex;

class ConnectionLock {
public:
    // `connection`: SQLite::Database::getHandle() of the shared connection.
    explicit ConnectionLock(sqlite3* connection);
    ~ConnectionLock();
    ConnectionLock(const ConnectionLock&) = delete;
    ConnectionLock& operator=(const ConnectionLock&) = delete;

private:
    sqlite3_mutex* mutex_;  // null when the connection has none (entering it is then harmless)
};
