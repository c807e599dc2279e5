#pragma once

// Opens one of the program's SQLCipher files through SQLiteCpp: read-write,
// created when missing, serialised use of the one connection from every
// thread, keyed with a deciphered key, checked with one read, then put in
// its journal mode: the rollback journal (any write-ahead log left behind is
// moved into the file first; a file left in the log that another program
// has open keeps the log for the run; a new file gets its header at once, as the
// write-ahead log gives it, so that a second connection reads it under the
// same cipher salt), or the write-ahead log with synchronous=NORMAL
// for a file written often, where several connections share the file (a
// 5 s busy timeout then covers another connection's short write). A log
// that grew past kWriteAheadLogLimit (readers kept it from restarting) is
// cut back to that size when it restarts (journal_size_limit).

#include <SQLiteCpp/Database.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

class EncryptedDatabase {
public:
    // Bytes of write-ahead log kept on disk once the log restarts: several
    // times what it holds between two automatic checkpoints (1,000 pages of
    // 1 KiB), so an ordinary restart reuses the file as it is.
    static constexpr std::int64_t kWriteAheadLogLimit = 4 << 20;
    // How long a statement waits for another connection's lock.
    static constexpr int kBusyTimeoutMs = 5000;

    // `keySetting` is the "endpoints.json" key holding the enciphered key
    // text; `builtInKey` is its default. Throws (after one ERROR line) when
    // the key text does not decipher, in which case no file is opened or
    // created, or when the file cannot be opened, does not fit the key, or
    // a PRAGMA fails.
    enum class Journal { Rollback, WriteAheadLog };
    static SQLite::Database Open(const std::string& fileName, std::string_view keySetting, std::string_view builtInKey,
                                 Journal journal = Journal::Rollback);

    // Open in two steps, for a file another program may hold, both without
    // waiting for its lock: Connect keys the connection and, when the file
    // has its header, reads once (a lock met passing for now; it throws as
    // Open does for a key that does not fit or a file that cannot be
    // opened). A new (empty) file is only keyed: its header, with the
    // cipher salt, is written by Ready, the file's writer's first step,
    // before any other connection keys it.
    // Ready reads once and sets the journal mode, waiting at most the
    // connection's busy timeout for another program's lock (a switch to the
    // write-ahead log needs the file alone; the writer gives it none) and
    // throwing SQLite::Exception.
    static SQLite::Database Connect(const std::string& fileName, std::string_view keySetting,
                                    std::string_view builtInKey);
    static void Ready(SQLite::Database& db, Journal journal);
    // The first step of the writer whose connection Connect made
    // (DatabaseWriter::Prepare): Ready, after keying the connection again
    // when the file had no header yet (another connection may have written
    // one since, under a cipher salt of its own, which the first key would
    // not fit). Made beside Connect, with the same file and key.
    static std::function<void(SQLite::Database&)> WriterReady(const std::string& fileName, std::string_view keySetting,
                                                              std::string_view builtInKey, Journal journal);

    // A read-only connection to an existing file that has its header, for
    // one thread at a time (no mutex of SQLite's own: its user lends it to
    // one reader at a time). Readers of the write-ahead log run beside the
    // writer and each other. Its statements never wait for another
    // program's lock: one that meets it fails at once (SQLITE_BUSY), its
    // opening's key check included. Throws as Open does; never creates the
    // file, nor keys one without its header yet (it would take another
    // cipher salt than the writer's).
    static SQLite::Database OpenReader(const std::string& fileName, std::string_view keySetting,
                                       std::string_view builtInKey);

private:
    // The deciphered key of `keySetting`; throws (after one ERROR line) when
    // the text does not decipher.
    static std::string Key(const std::string& fileName, std::string_view keySetting, std::string_view builtInKey);
    // Keys `db` and reads once: a wrong key fails here.
    static void Unlock(SQLite::Database& db, const std::string& key);
    // The file opened read-write (created when missing) for use by every
    // thread, keyed with `key`; nothing read yet.
    static SQLite::Database Keyed(const std::string& fileName, const std::string& key);
};
