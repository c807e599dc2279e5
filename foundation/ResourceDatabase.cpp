#include "ResourceDatabase.h"

#include "DatabaseWriter.h"
#include "EncryptedDatabase.h"
#include "LogThrottle.h"
#include "Logger.h"
#include "PoolWaitCheck.h"
#include "SqlRows.h"
#include "TextBound.h"

#include <SQLiteCpp/Statement.h>

#include <algorithm>
#include <atomic>
#include <exception>
#include <functional>

namespace {
// The enciphered key of "resourceDatabase.sqlite"; "resourceDatabaseKey" replaces it.
constexpr auto kJournal = EncryptedDatabase::Journal::Rollback;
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

// The process's cache once opened, for the quit's FlushPending.
std::atomic<ResourceDatabase*> gProcessCache{nullptr};

GiftImage PictureOf(const DatabaseRow& row)
{
    return GiftImage{static_cast<std::uint32_t>(row.uid), row.name, static_cast<std::uint32_t>(row.price), row.url,
                     row.picture};
}
}  // namespace

ResourceDatabase& ResourceDatabase::GetInstance()
{
    static ResourceDatabase instance(kFileName);
    [[maybe_unused]] static const bool published = (gProcessCache.store(&instance), true);
    return instance;
}

bool ResourceDatabase::FlushPending(std::chrono::milliseconds limit, const std::source_location& caller)
{
    PoolWaitCheck::Check("ResourceDatabase::FlushPending", caller);  // a wait also when nothing is open yet
    ResourceDatabase* const cache = gProcessCache.load();
    return cache == nullptr || cache->CommitPending(limit, caller);
}

bool ResourceDatabase::CommitPending(std::chrono::milliseconds limit, const std::source_location& caller)
{
    return writer_->Finish(limit, DatabaseWriter::Then::ProcessEnds, caller);
}

ResourceDatabase::ResourceDatabase(const std::string& fileName)
    // The reads run between the writer's tries, so no try waits for another
    // program's write lock: one that meets it is tried again a moment later
    // (a commit waits a moment for another program's read, the reads
    // meanwhile failing at once). The file's own check and journal mode
    // (a new file's header) are the writer's first step, as the history
    // file's are.
    : writer_(std::make_unique<DatabaseWriter>(
          EncryptedDatabase::Connect(fileName, "resourceDatabaseKey", kBuiltInKey), "picture",
          DatabaseWriter::Timing{.busyTimeout = std::chrono::milliseconds(0)},
          EncryptedDatabase::WriterReady(fileName, "resourceDatabaseKey", kBuiltInKey, kJournal)))
{
}

ResourceDatabase::~ResourceDatabase()
{
    ResourceDatabase* self = this;
    gProcessCache.compare_exchange_strong(self, nullptr);
    existsStatement_.reset();  // before the writer's connection closes
    writer_.reset();
}

bool ResourceDatabase::CreateTables()
{
    DatabaseRow row;
    row.table = DatabaseRow::Table::Tables;
    row.name = kCreatePictureTables;
    writer_->Push(std::move(row));
    return true;
}

bool ResourceDatabase::AddGift(const GiftImage& gift)
{
    if (FindWaiting(gift.id)) {
        LOG_ERROR("Failed to add gift: {} already waits to be stored", gift.id);
        return false;
    }
    {
        std::lock_guard lock(lookupMutex_);
        if (storedIds_.count(gift.id) != 0) {
            LOG_ERROR("Failed to add gift: {} is stored already", gift.id);
            return false;
        }
    }
    DatabaseRow row;
    row.table = DatabaseRow::Table::Picture;
    row.uid = gift.id;
    // Whoever read it, a name is stored within the live path's bound.
    row.name = TextBound::Stored(gift.name);
    row.price = gift.price;
    row.url = gift.imageUrl;
    row.picture = gift.imageBase64;
    row.ended = [this, id = gift.id](bool written) {
        if (!written) return;
        std::lock_guard lock(lookupMutex_);
        storedIds_.insert(id);
    };
    writer_->Push(std::move(row));
    return true;
}

std::vector<GiftImage> ResourceDatabase::Waiting()
{
    std::vector<GiftImage> gifts;
    for (const DatabaseRow& row : writer_->WaitingRows(DatabaseRow::Table::Picture, 0)) gifts.push_back(PictureOf(row));
    return gifts;
}

std::optional<GiftImage> ResourceDatabase::FindWaiting(std::uint32_t id)
{
    if (auto row = writer_->FindWaiting(DatabaseRow::Table::Picture, 0, id)) return PictureOf(*row);
    return std::nullopt;
}

ResourceDatabase::Presence ResourceDatabase::FindGiftImage(std::uint32_t id)
{
    if (FindWaiting(id)) return Presence::Stored;
    std::lock_guard lock(lookupMutex_);
    if (storedIds_.count(id)) return Presence::Stored;
    try {
        bool stored = false;
        // Asked for each gift message, on the shared worker pool.
        const auto lookUp = [&](SQLite::Database& db) {
            if (!existsStatement_)
                existsStatement_ =
                    std::make_unique<SQLite::Statement>(db, "SELECT EXISTS (SELECT 1 FROM giftImgs WHERE id = ?);");
            SQLite::Statement& statement = *existsStatement_;
            statement.reset();
            statement.bind(1, id);
            statement.executeStep();
            stored = statement.getColumn(0).getInt() == 1;
            statement.reset();  // ends the read at once
        };
        writer_->ReadNow(lookUp);
        if (!stored) return Presence::Missing;
        storedIds_.insert(id);
        return Presence::Stored;
    } catch (const std::exception& e) {
        existsStatement_.reset();
        if (TablesWait()) return Presence::Missing;
        // Asked for each gift message and each catalogue entry.
        LOG_THROTTLED(LogLevel::Error, "Failed to find gift: {}", e.what());
        return Presence::Unknown;
    }
}

bool ResourceDatabase::TablesWait()
{
    if (!writer_->FindWaiting(DatabaseRow::Table::Tables, 0, 0) &&
        writer_->WaitingRows(DatabaseRow::Table::Picture, 0).empty())
        return false;
    bool missing = false;
    try {
        const auto lookUp = [&](SQLite::Database& db) {
            SQLite::Statement tables(db, "SELECT count(*) FROM sqlite_master WHERE name = 'giftImgs';");
            missing = tables.executeStep() && tables.getColumn(0).getInt() == 0;
        };
        writer_->ReadNow(lookUp);
    } catch (const std::exception&) {
        // Locked away: no answer.
    }
    return missing;
}

GiftImage ResourceDatabase::GetGiftById(std::uint32_t id)
{
    if (auto waiting = FindWaiting(id)) return std::move(*waiting);
    // Read for each gift card the overlay shows, on the shared worker pool.
    return ReadFirstGift("SELECT * FROM giftImgs WHERE id = ?;", [&](SQLite::Statement& s) { s.bind(1, id); });
}

GiftImage ResourceDatabase::GetGiftByName(const std::string& name)
{
    GiftImage stored = ReadFirstGift("SELECT * FROM giftImgs WHERE name = ? ORDER BY id;",
                                     [&](SQLite::Statement& s) { s.bind(1, name); });
    // The lowest id of the name, stored or waiting.
    for (GiftImage& waiting : Waiting())
        if (waiting.name == name && (stored.id == 0 || waiting.id < stored.id)) return std::move(waiting);
    return stored;
}

GiftImage ResourceDatabase::ReadFirstGift(const char* sql, const std::function<void(SQLite::Statement&)>& bind)
{
    try {
        std::optional<GiftImage> gift;
        const auto read = [&](SQLite::Database& db) {
            SQLite::Statement statement(db, sql);
            bind(statement);
            if (statement.executeStep()) gift = MapGiftRow(statement);
        };
        writer_->ReadNow(read);
        // Read for each gift card the overlay shows: a gift without its
        // picture, or the file locked by another program, repeats at the
        // rate of the room's gifts.
        if (!gift) LOG_THROTTLED(LogLevel::Error, "Failed to get gift: {}", false);
        return gift.value_or(GiftImage{});
    } catch (const std::exception& e) {
        LOG_THROTTLED(LogLevel::Error, "Failed to get gift: {}", e.what());
        return {};
    }
}

std::vector<GiftImage> ResourceDatabase::GetAllGifts()
{
    std::vector<GiftImage> waiting = Waiting();  // before the read: a picture written meanwhile is in one or the other
    if (TablesWait()) return waiting;            // a new file: nothing stored yet
    std::vector<GiftImage> gifts;
    try {
        // The catalogue's load, on the shared worker pool: each gift is looked up again before its fetch.
        const auto read = [&](SQLite::Database& db) {
            gifts = SqlRows::ReadAll<GiftImage>(db, "Failed to get gift database data", "SELECT * FROM giftImgs;",
                                                SqlRows::BindNothing, MapGiftRow);
        };
        writer_->ReadNow(read);
    } catch (const std::exception& e) {
        LOG_THROTTLED(LogLevel::Error, "Failed to get gift database data: {}", e.what());
    }
    if (waiting.empty()) return gifts;
    const auto byId = [](const GiftImage& a, const GiftImage& b) { return a.id < b.id; };
    for (GiftImage& gift : waiting) {
        const auto at = std::lower_bound(gifts.begin(), gifts.end(), gift, byId);
        if (at == gifts.end() || at->id != gift.id) gifts.insert(at, std::move(gift));
    }
    return gifts;
}
