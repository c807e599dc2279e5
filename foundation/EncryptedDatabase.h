#pragma once

// Opens one of the program's SQLCipher files through SQLiteCpp: read-write,
// created when missing, serialised use of the one connection from every
// thread, keyed with a deciphered key, checked with one read, then moved
// from any write-ahead log left behind to the rollback journal.

#include <SQLiteCpp/Database.h>

#include <string>
#include <string_view>

class EncryptedDatabase {
public:
    // `keySetting` is the "endpoints.json" key holding the enciphered key
    // text; `builtInKey` is its default. Throws (after one ERROR line) when
    // the key text does not decipher, in which case no file is opened or
    // created, or when the file cannot be opened, does not fit the key, or
    // a PRAGMA fails.
    static SQLite::Database Open(const std::string& fileName, std::string_view keySetting,
                                 std::string_view builtInKey);
};
