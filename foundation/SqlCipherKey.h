#pragma once

// Keys an SQLCipher connection. SQLCipher's sqlite3.h and SQLiteCpp's headers
// do not compile together, so the raw C call lives in a source of its own and
// this header names the handle only by a forward declaration.

#include <string>

struct sqlite3;

namespace SqlCipherKey {

// sqlite3_key on `handle` with `key`; the SQLite result code (0 = OK).
// The key stays out of every SQL text.
int Apply(sqlite3* handle, const std::string& key);

// 1 when the linked SQLite serialises all use of one connection.
int ThreadSafeMode();

}  // namespace SqlCipherKey
