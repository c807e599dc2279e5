#include "ConnectionLock.h"

#include <sqlcipher/sqlite3.h>

ConnectionLock::ConnectionLock(sqlite3* connection) : mutex_(sqlite3_db_mutex(connection))
{
    sqlite3_mutex_enter(mutex_);
}

ConnectionLock::ConnectionLock(sqlite3* connection, std::try_to_lock_t)
    : mutex_(sqlite3_db_mutex(connection)),
      owns_(mutex_ == nullptr || sqlite3_mutex_try(mutex_) == SQLITE_OK)
{
}

ConnectionLock::~ConnectionLock()
{
    if (owns_) sqlite3_mutex_leave(mutex_);
}
