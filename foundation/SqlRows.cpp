#include "SqlRows.h"

#include "ConnectionLock.h"

namespace SqlRows {

SQLite::Statement Prepare(SQLite::Database& db, const std::string& sql)
{
    const ConnectionLock lock(db.getHandle());
    return SQLite::Statement(db, sql);
}

bool Step(SQLite::Database& db, SQLite::Statement& statement)
{
    const ConnectionLock lock(db.getHandle());
    return statement.executeStep();
}

bool MetLock(const SQLite::Exception& e)
{
    constexpr int kBusy = 5;    // SQLITE_BUSY
    constexpr int kLocked = 6;  // SQLITE_LOCKED
    const int code = e.getErrorCode() & 0xff;
    return code == kBusy || code == kLocked;
}

}  // namespace SqlRows
