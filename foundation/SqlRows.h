#pragma once

// One statement on an open connection, with the failure logged instead of
// thrown: the shared shape of every read and write of the program's
// databases.

#include "ConnectionLock.h"
#include "Logger.h"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include <exception>
#include <functional>
#include <string>
#include <vector>

namespace SqlRows {

using Bind = std::function<void(SQLite::Statement&)>;

inline void BindNothing(SQLite::Statement&) {}

// Runs one write; true when exactly one row changed. Failures log
// "<failure>: <library text>" or "<failure>: SQLite returned <count>".
bool WriteOne(SQLite::Database& db, const char* failure, const std::string& sql, const Bind& bind);

// Runs one read and maps every row; an empty list (never a part) on failure,
// logged as "<failure>: <library text>".
template <typename Record>
std::vector<Record> ReadAll(SQLite::Database& db, const char* failure, const std::string& sql, const Bind& bind,
                            const std::function<Record(SQLite::Statement&)>& map)
{
    try {
        const ConnectionLock statementLock(db.getHandle());
        SQLite::Statement statement(db, sql);
        bind(statement);
        std::vector<Record> records;
        while (statement.executeStep()) records.push_back(map(statement));
        return records;
    } catch (const std::exception& e) {
        LOG_ERROR("{}: {}", failure, e.what());
        return {};
    }
}

}  // namespace SqlRows
