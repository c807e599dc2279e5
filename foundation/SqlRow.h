#pragma once

// One row of a long read, visited inside SQLite's own loop: the statement
// names the values to visit as the arguments of `visit(...)` in its WHERE
// clause, as in
//   SELECT 0 FROM gifts_7 WHERE timeStamp >= ? AND visit(giftPrice, giftCount);
// and ForEach hands each row's arguments to a C++ visitor while SQLite
// steps through the table (`visit` answers NULL: no row comes out). The row
// never leaves the library's loop, and a value is converted only when asked
// for, so a month of rows costs little more than SQLite's own sum over it.
// SQLCipher's sqlite3.h and SQLiteCpp's headers do not compile together, so
// the calls live in SqlRow.cpp and the handles are only declared here.

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>

struct sqlite3;
struct Mem;  // sqlite3.h: typedef struct Mem sqlite3_value

class SqlRow {
public:
    using Visit = std::function<void(const SqlRow&)>;

    // Runs `sql` on `connection` (SQLite::Database::getHandle() of a
    // connection lent to this reader alone) with `parameters` bound in order
    // and hands every row to `visit`, in the order SQLite steps; the number
    // of rows visited. A failure throws std::runtime_error with the
    // library's text ("no such table: gifts_7"); an exception out of `visit`
    // ends the read and comes out of here.
    static std::int64_t ForEach(sqlite3* connection, const std::string& sql,
                                std::initializer_list<std::int64_t> parameters, const Visit& visit);

    // The arguments of `visit(...)` count from 0 and convert as SQLite's
    // sqlite3_value_int, _int64 and _text do. A text ends at its first NUL
    // byte and NULL reads as ""; the view lasts for the visit only.
    std::int32_t Int(int argument) const;
    std::int64_t Int64(int argument) const;
    std::string_view Text(int argument) const;

private:
    explicit SqlRow(Mem** values) : values_(values) {}
    friend struct SqlRowVisit;

    Mem** values_;  // sqlite3_value* of each argument
};
