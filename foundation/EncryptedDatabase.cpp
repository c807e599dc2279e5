#include "EncryptedDatabase.h"

#include "EncryptorUtil.h"
#include "Endpoints.h"
#include "LogThrottle.h"
#include "Logger.h"
#include "OwnerOnlyFile.h"
#include "SqlCipherKey.h"
#include "SqlRows.h"

#include <SQLiteCpp/Exception.h>
#include <fmt/format.h>

#include <filesystem>
#include <stdexcept>

std::string EncryptedDatabase::Key(const std::string& fileName, std::string_view keySetting,
                                   std::string_view builtInKey)
{
    // Decipher first: a key text that does not decipher must never open or
    // create the file (its Base64 bytes would silently become the key). A
    // database opened for every gift is tried again for each: one line
    // says why, at most once a second, with the count of those held back.
    std::string why = "it deciphers to nothing";
    auto key = EncryptorUtil::TryDecrypt(Endpoints::Get().Text(keySetting, builtInKey), why);
    if (!key || key->empty()) {
        LOG_THROTTLED(LogLevel::Error, "Failed to open {}: the key \"{}\" does not decipher ({})", fileName, keySetting,
                      why);
        throw std::runtime_error("database key does not decipher");
    }
    return std::move(*key);
}

void EncryptedDatabase::Unlock(SQLite::Database& db, const std::string& key)
{
    if (const int rc = SqlCipherKey::Apply(db.getHandle(), key); rc != 0) throw SQLite::Exception(db.getHandle(), rc);
    // The first read fails here ("file is not a database") on a wrong key.
    db.exec("SELECT count(*) FROM sqlite_master;");
}

SQLite::Database EncryptedDatabase::Open(const std::string& fileName, std::string_view keySetting,
                                         std::string_view builtInKey, Journal journal)
{
    SQLite::Database db = Keyed(fileName, Key(fileName, keySetting, builtInKey));
    try {
        if (journal == Journal::WriteAheadLog) db.setBusyTimeout(kBusyTimeoutMs);
        Ready(db, journal);
        return db;
    } catch (const std::exception& e) {
        LOG_ERROR("Failed to open {}: {}", fileName, e.what());
        throw;
    }
}

SQLite::Database EncryptedDatabase::Connect(const std::string& fileName, std::string_view keySetting,
                                            std::string_view builtInKey)
{
    const std::string key = Key(fileName, keySetting, builtInKey);
    std::error_code missing;
    const bool empty = std::filesystem::file_size(fileName, missing) == 0 || missing;
    SQLite::Database db = Keyed(fileName, key);
    if (empty) return db;  // the writer's Ready writes its header
    try {
        // A wrong key fails at once; another program's lock is left to Ready.
        db.exec("SELECT count(*) FROM sqlite_master;");
        return db;
    } catch (const SQLite::Exception& e) {
        if (SqlRows::MetLock(e)) return db;
        LOG_ERROR("Failed to open {}: {}", fileName, e.what());
        throw;
    }
}

std::function<void(SQLite::Database&)> EncryptedDatabase::WriterReady(const std::string& fileName,
                                                                      std::string_view keySetting,
                                                                      std::string_view builtInKey, Journal journal)
{
    std::error_code missing;
    const bool keyAgain = std::filesystem::file_size(fileName, missing) == 0 || missing;
    return [fileName, keySetting = std::string(keySetting), builtInKey = std::string(builtInKey), journal,
            keyAgain](SQLite::Database& db) {
        if (keyAgain) {
            // The salt is read anew from the file, or made now for its header.
            if (const int rc = SqlCipherKey::Apply(db.getHandle(), Key(fileName, keySetting, builtInKey)); rc != 0)
                throw SQLite::Exception(db.getHandle(), rc);
        }
        Ready(db, journal);
    };
}

SQLite::Database EncryptedDatabase::Keyed(const std::string& fileName, const std::string& key)
{
    // The one connection is shared by every thread without a lock of ours.
    if (SqlCipherKey::ThreadSafeMode() != 1) {
        LOG_ERROR("Failed to open {}: SQLite is not built for serialized use", fileName);
        throw std::runtime_error("SQLite is not in serialized threading mode");
    }
    OwnerOnlyFile::Prepare(fileName);  // its journal files take the same mode
    try {
        SQLite::Database db(fileName, SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE | SQLite::OPEN_FULLMUTEX, 0);
        if (const int rc = SqlCipherKey::Apply(db.getHandle(), key); rc != 0)
            throw SQLite::Exception(db.getHandle(), rc);
        return db;
    } catch (const std::exception& e) {
        LOG_ERROR("Failed to open {}: {}", fileName, e.what());
        throw;
    }
}

void EncryptedDatabase::Ready(SQLite::Database& db, Journal journal)
{
    // The first read fails here ("file is not a database") on a wrong key.
    db.exec("SELECT count(*) FROM sqlite_master;");
    if (journal == Journal::WriteAheadLog) {
        db.exec("PRAGMA journal_mode=WAL;");
        // Commits write the log without a sync; a power cut may lose the
        // last commits, never the file.
        db.exec("PRAGMA synchronous=NORMAL;");
        db.exec(fmt::format("PRAGMA journal_size_limit={};", kWriteAheadLogLimit));
        return;
    }
    db.exec("PRAGMA wal_checkpoint(TRUNCATE);");
    try {
        db.exec("PRAGMA journal_mode=DELETE;");
    } catch (const SQLite::Exception& e) {
        // A file left in the write-ahead log that another program has open
        // (each connection to it holds its shared lock while open): SQLite
        // takes the lock the step back needs without waiting, so it would
        // be refused as long as that program stays. The file keeps the log
        // for this run instead, whose commits go beside that program's
        // reads; the next start takes it back.
        if (!SqlRows::MetLock(e) || db.execAndGet("PRAGMA journal_mode;").getString() != "wal") throw;
        LOG_INFO("{} stays in the write-ahead log for this run: another program has it open", db.getFilename());
        return;
    }
    // A new file is written now, as switching to the write-ahead log
    // does: its header holds the cipher's salt, and a second
    // connection opened while it is empty would take another salt
    // and fail to read it afterwards.
    if (db.execAndGet("PRAGMA page_count;").getInt() == 0) db.exec("PRAGMA user_version = 0;");
}

SQLite::Database EncryptedDatabase::OpenReader(const std::string& fileName, std::string_view keySetting,
                                               std::string_view builtInKey)
{
    const std::string key = Key(fileName, keySetting, builtInKey);
    try {
        std::error_code missing;
        if (std::filesystem::file_size(fileName, missing) == 0 || missing)
            throw std::runtime_error("the file has no header yet: its writer has not made it");
        SQLite::Database db(fileName, SQLite::OPEN_READONLY | SQLite::OPEN_NOMUTEX, 0);
        Unlock(db, key);
        return db;
    } catch (const SQLite::Exception& e) {
        // Busy: the read that opened it says what it does.
        if (!SqlRows::MetLock(e)) LOG_ERROR("Failed to open {}: {}", fileName, e.what());
        throw;
    } catch (const std::exception& e) {
        LOG_ERROR("Failed to open {}: {}", fileName, e.what());
        throw;
    }
}
