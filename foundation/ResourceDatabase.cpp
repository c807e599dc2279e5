#include "ResourceDatabase.h"

#include "EncryptedDatabase.h"
#include "Logger.h"
#include "SqlRows.h"

#include <SQLiteCpp/Statement.h>

#include <exception>
#include <functional>

namespace {
// The enciphered key of "resourceDatabase.sqlite"; "resourceDatabaseKey" replaces it.
constexpr const char* kBuiltInKey = "Ds/CHoApxcyg1+WpoZNrGssIqTaKlYVfxjawa4TZ0Ng/O2D2JSHAT6Jxxe3xOROE";

std::uint32_t Unsigned32(const SQLite::Column& column) { return static_cast<std::uint32_t>(column.getInt64()); }

// A row of id, name, price, imageUrl, imageBase64 (the table's own order).
GiftImage MapGiftRow(SQLite::Statement& row)
{
    GiftImage gift;
    gift.id = Unsigned32(row.getColumn(0));
    gift.name = row.getColumn(1).getString();
    gift.price = Unsigned32(row.getColumn(2));
    gift.imageUrl = row.getColumn(3).getString();
    gift.imageBase64 = row.getColumn(4).getString();
    return gift;
}
}  // namespace

ResourceDatabase& ResourceDatabase::GetInstance()
{
    static ResourceDatabase instance(kFileName);
    return instance;
}

ResourceDatabase::ResourceDatabase(std::string fileName)
    : fileName_(std::move(fileName)),
      db_(EncryptedDatabase::Open(fileName_, "resourceDatabaseKey", kBuiltInKey))
{
}

bool ResourceDatabase::CreateTables()
{
    try {
        db_.exec(
            "CREATE TABLE IF NOT EXISTS giftImgs (id INTEGER PRIMARY KEY, name TEXT, price INTEGER, imageUrl "
            "TEXT, imageBase64 TEXT);");
        db_.exec("CREATE TABLE IF NOT EXISTS backGroundImgs (id INTEGER PRIMARY KEY, imageBase64 TEXT);");
        return true;
    } catch (const std::exception& e) {
        LOG_ERROR("Database initialization failed: {}", e.what());
        return false;
    }
}

bool ResourceDatabase::AddGift(const GiftImage& gift)
{
    const bool added =
        SqlRows::WriteOne(db_, "Failed to add gift",
                          "INSERT INTO giftImgs (id, name, price, imageUrl, imageBase64) VALUES (?, ?, ?, ?, ?);",
                          [&](SQLite::Statement& s) {
                              s.bind(1, gift.id);
                              s.bind(2, gift.name);
                              s.bind(3, gift.price);
                              s.bind(4, gift.imageUrl);
                              s.bind(5, gift.imageBase64);
                          });
    if (added) {
        std::lock_guard lock(lookupMutex_);
        storedIds_.insert(gift.id);
    }
    return added;
}

bool ResourceDatabase::IsGiftImageMissing(std::uint32_t id)
{
    std::lock_guard lock(lookupMutex_);
    if (storedIds_.count(id)) return false;
    try {
        if (!existsStatement_)
            existsStatement_ =
                std::make_unique<SQLite::Statement>(db_, "SELECT EXISTS (SELECT 1 FROM giftImgs WHERE id = ?);");
        SQLite::Statement& statement = *existsStatement_;
        statement.reset();
        statement.bind(1, id);
        statement.executeStep();
        const bool stored = statement.getColumn(0).getInt() == 1;
        statement.reset();  // ends the read at once
        if (stored) storedIds_.insert(id);
        return !stored;
    } catch (const std::exception& e) {
        LOG_ERROR("Failed to find gift: {}", e.what());
        existsStatement_.reset();
        return false;
    }
}

GiftImage ResourceDatabase::GetGiftById(std::uint32_t id)
{
    return ReadFirstGift(
        "SELECT * FROM giftImgs WHERE id = ?;", [&](SQLite::Statement& s) { s.bind(1, id); },
        [](SQLite::Statement& row) { return MapGiftRow(row); });
}

GiftImage ResourceDatabase::GetGiftByName(const std::string& name)
{
    return ReadFirstGift(
        "SELECT id, price, imageUrl, imageBase64 FROM giftImgs WHERE name = ?;",
        [&](SQLite::Statement& s) { s.bind(1, name); },
        [&](SQLite::Statement& row) {
            GiftImage gift;
            gift.id = Unsigned32(row.getColumn(0));
            gift.name = name;
            gift.price = Unsigned32(row.getColumn(1));
            gift.imageUrl = row.getColumn(2).getString();
            gift.imageBase64 = row.getColumn(3).getString();
            return gift;
        });
}

GiftImage ResourceDatabase::ReadFirstGift(const char* sql, const std::function<void(SQLite::Statement&)>& bind,
                                          const std::function<GiftImage(SQLite::Statement&)>& map)
{
    try {
        SQLite::Statement statement(db_, sql);
        bind(statement);
        if (!statement.executeStep()) {
            LOG_ERROR("Failed to get gift: {}", false);
            return {};
        }
        return map(statement);
    } catch (const std::exception& e) {
        LOG_ERROR("Failed to get gift: {}", e.what());
        return {};
    }
}

std::vector<GiftImage> ResourceDatabase::GetAllGifts()
{
    return SqlRows::ReadAll<GiftImage>(db_, "Failed to get gift database data",
                                       "SELECT id, name, price, imageUrl, imageBase64 FROM giftImgs;",
                                       SqlRows::BindNothing, MapGiftRow);
}
