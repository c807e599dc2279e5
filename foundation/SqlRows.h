#pragma once

// One statement on an open connection, with the failure logged instead of
// thrown: the shared shape of the program's database reads (every write
// goes through the file's DatabaseWriter).

#include "LogThrottle.h"
#include "Logger.h"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Exception.h>
#include <SQLiteCpp/Statement.h>

#include <exception>
#include <functional>
#include <string>
#include <vector>

namespace SqlRows {

using Bind = std::function<void(SQLite::Statement&)>;

inline void BindNothing(SQLite::Statement&) {}

// Prepares `sql`, and steps a statement, each under the connection's lock
// (ConnectionLock), so a failure on a shared connection reads its own error
// text. A long read takes the lock row by row: other threads' statements run
// between its rows. On a connection lent to one reader (opened without a
// mutex) the lock is nothing.
SQLite::Statement Prepare(SQLite::Database& db, const std::string& sql);
bool Step(SQLite::Database& db, SQLite::Statement& statement);

// Whether a statement failed for another connection's lock (SQLITE_BUSY or
// SQLITE_LOCKED): nothing was written, the same statement may succeed later.
bool MetLock(const SQLite::Exception& e);

// Runs one read and maps every row; an empty list (never a part) on failure,
// logged as "<failure>: <library text>" at most once a second (a read may
// answer a viewer's keyword).
template <typename Record>
std::vector<Record> ReadAll(SQLite::Database& db, const char* failure, const std::string& sql, const Bind& bind,
                            const std::function<Record(SQLite::Statement&)>& map)
{
    try {
        SQLite::Statement statement = Prepare(db, sql);
        bind(statement);
        std::vector<Record> records;
        while (Step(db, statement)) records.push_back(map(statement));
        return records;
    } catch (const std::exception& e) {
        LOG_THROTTLED(LogLevel::Error, "{}: {}", failure, e.what());
        return {};
    }
}

}  // namespace SqlRows
