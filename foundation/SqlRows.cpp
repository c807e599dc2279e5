#include "SqlRows.h"

namespace SqlRows {

bool WriteOne(SQLite::Database& db, const char* failure, const std::string& sql, const Bind& bind)
{
    try {
        const ConnectionLock statementLock(db.getHandle());
        SQLite::Statement statement(db, sql);
        bind(statement);
        const int changed = statement.exec();
        if (changed == 1) return true;
        LOG_ERROR("{}: SQLite returned {}", failure, changed);
    } catch (const std::exception& e) {
        LOG_ERROR("{}: {}", failure, e.what());
    }
    return false;
}

}  // namespace SqlRows
