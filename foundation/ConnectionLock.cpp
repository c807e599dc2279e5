#include "ConnectionLock.h"

#include <sqlcipher/sqlite3.h>

ConnectionLock::ConnectionLock(sqlite3* connection) : mutex_(sqlite3_db_mutex(connection))
{
    sqlite3_mutex_enter(mutex_);
}

ConnectionLock::~ConnectionLock() { sqlite3_mutex_leave(mutex_); }
