#pragma once

// SQLite's LIKE outside a statement, for rows not in the file yet (those
// waiting for the database's writer) read beside rows a LIKE selected:
// "%" and "_" are wildcards, ASCII letters match regardless of case, no
// escape character. A separate unit: SQLCipher's sqlite3.h and SQLiteCpp's
// headers do not compile together.

#include <string>

// Whether `text` matches `pattern` as "text LIKE pattern" does.
bool SqlLike(const std::string& pattern, const std::string& text);
