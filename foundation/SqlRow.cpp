#include "SqlRow.h"

#include <sqlcipher/sqlite3.h>

#include <exception>
#include <stdexcept>

// What the SQL function `visit` reaches through its user data: the visitor,
// the rows seen and the visitor's exception, kept until the read has ended.
struct SqlRowVisit {
    explicit SqlRowVisit(const SqlRow::Visit& visitor) : visit(visitor) {}

    const SqlRow::Visit& visit;
    std::int64_t rows = 0;
    std::exception_ptr failure;

    static void Call(sqlite3_context* context, int, sqlite3_value** values)
    {
        auto& self = *static_cast<SqlRowVisit*>(sqlite3_user_data(context));
        try {
            ++self.rows;
            self.visit(SqlRow(values));
        } catch (...) {
            // Never through SQLite's C frames: the read stops here and the
            // exception goes on once the library has returned.
            self.failure = std::current_exception();
            sqlite3_result_error(context, "the row visit failed", -1);
        }
    }
};

namespace {

// Registers `visit` on the connection for one read and removes it after,
// so no statement can reach a visitor that is gone.
class VisitFunction {
public:
    VisitFunction(sqlite3* connection, SqlRowVisit& visit) : connection_(connection)
    {
        if (sqlite3_create_function_v2(connection_, "visit", -1, SQLITE_UTF8, &visit, &SqlRowVisit::Call, nullptr,
                                       nullptr, nullptr) != SQLITE_OK)
            throw std::runtime_error(sqlite3_errmsg(connection_));
    }
    ~VisitFunction()
    {
        sqlite3_create_function_v2(connection_, "visit", -1, SQLITE_UTF8, nullptr, nullptr, nullptr, nullptr, nullptr);
    }
    VisitFunction(const VisitFunction&) = delete;
    VisitFunction& operator=(const VisitFunction&) = delete;

private:
    sqlite3* connection_;
};

class Statement {
public:
    Statement(sqlite3* connection, const std::string& sql)
    {
        if (sqlite3_prepare_v2(connection, sql.c_str(), static_cast<int>(sql.size() + 1), &statement_, nullptr) !=
            SQLITE_OK)
            throw std::runtime_error(sqlite3_errmsg(connection));
    }
    ~Statement() { sqlite3_finalize(statement_); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    sqlite3_stmt* Get() const { return statement_; }

private:
    sqlite3_stmt* statement_ = nullptr;
};

}  // namespace

std::int64_t SqlRow::ForEach(sqlite3* connection, const std::string& sql,
                             std::initializer_list<std::int64_t> parameters, const Visit& visit)
{
    SqlRowVisit state(visit);
    const VisitFunction function(connection, state);  // outlives the statement
    const Statement statement(connection, sql);
    int index = 0;
    for (const std::int64_t value : parameters) {
        if (sqlite3_bind_int64(statement.Get(), ++index, value) != SQLITE_OK)
            throw std::runtime_error(sqlite3_errmsg(connection));
    }
    int result = SQLITE_ROW;
    while ((result = sqlite3_step(statement.Get())) == SQLITE_ROW) {}
    if (state.failure) std::rethrow_exception(state.failure);
    if (result != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(connection));
    return state.rows;
}

std::int32_t SqlRow::Int(int argument) const { return sqlite3_value_int(values_[argument]); }

std::int64_t SqlRow::Int64(int argument) const { return sqlite3_value_int64(values_[argument]); }

std::string_view SqlRow::Text(int argument) const
{
    const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(values_[argument]));
    return text ? std::string_view(text) : std::string_view();
}
