#include "ResourceDatabase.h"

#include "ConnectionLock.h"
#include "EncryptedDatabase.h"
#include "LogThrottle.h"
#include "Logger.h"
#include "PoolWaitCheck.h"
#include "SharedThreadPool.h"
#include "SqlRows.h"

#include <SQLiteCpp/Exception.h>
#include <SQLiteCpp/Statement.h>
#include <boost/asio/post.hpp>

#include <algorithm>
#include <atomic>
#include <exception>
#include <functional>
#include <thread>

namespace {
// The enciphered key of "resourceDatabase.sqlite"; "resourceDatabaseKey" replaces it.
constexpr const char* kBuiltInKey = "Ds/CHoApxcyg1+WpoZNrGssIqTaKlYVfxjawa4TZ0Ng/O2D2JSHAT6Jxxe3xOROE";

// The picture tables, each made when missing.
constexpr const char* kCreateTables =
    "CREATE TABLE IF NOT EXISTS giftImgs (id INTEGER PRIMARY KEY, name TEXT, price INTEGER, imageUrl "
    "TEXT, imageBase64 TEXT);"
    "CREATE TABLE IF NOT EXISTS backGroundImgs (id INTEGER PRIMARY KEY, imageBase64 TEXT);";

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

// Between two tries of the quit's store of the waiting pictures.
constexpr std::chrono::milliseconds kFlushRetryPause{50};
}  // namespace

struct ResourceDatabase::RetryToken {
    explicit RetryToken(ResourceDatabase* database) : owner(database) {}
    std::mutex mutex;  // held over a retry's writes
    ResourceDatabase* owner;
};

ResourceDatabase& ResourceDatabase::GetInstance()
{
    static ResourceDatabase instance(kFileName);
    static const bool published = (gProcessCache.store(&instance), true);
    (void)published;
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
    PoolWaitCheck::Check("ResourceDatabase::CommitPending", caller);
    const auto until = std::chrono::steady_clock::now() + limit;
    for (;;) {
        if (WaitingCount() == 0) return true;
        {
            // A retry of the background lane writing them meanwhile is left to it.
            const std::unique_lock writing(token_->mutex, std::try_to_lock);
            if (writing.owns_lock()) WriteWaiting();
        }
        const std::size_t left = WaitingCount();
        if (left == 0) return true;
        const auto now = std::chrono::steady_clock::now();
        if (now >= until) {
            LOG_WARNING(
                "{} gift pictures lost: another program held the picture database's write lock through the quit's "
                "{} ms; they are downloaded again when next needed",
                left, limit.count());
            return false;
        }
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(kFlushRetryPause, until - now));
    }
}

std::size_t ResourceDatabase::WaitingCount()
{
    std::lock_guard lock(waitingMutex_);
    return waiting_.size();
}

ResourceDatabase::ResourceDatabase(std::string fileName)
    : fileName_(std::move(fileName)),
      db_(EncryptedDatabase::Open(fileName_, "resourceDatabaseKey", kBuiltInKey)),
      token_(std::make_shared<RetryToken>(this))
{
}

ResourceDatabase::~ResourceDatabase()
{
    {
        std::lock_guard lock(waitingMutex_);
        if (retry_) retry_->Cancel();
        if (!waiting_.empty())
            LOG_ERROR("{} gift pictures lost: another program held the picture database's lock until the end",
                      waiting_.size());
    }
    std::lock_guard lock(token_->mutex);
    token_->owner = nullptr;
}

bool ResourceDatabase::CreateTables()
{
    try {
        const ConnectionLock statementLock(db_.getHandle());
        db_.exec(kCreateTables);
        return true;
    } catch (const SQLite::Exception& e) {
        if (!SqlRows::MetLock(e)) {
            LOG_ERROR("Database initialization failed: {}", e.what());
            return false;
        }
        // The first picture stored makes them, once the lock goes.
        LOG_WARNING("The picture tables wait: another program holds the picture database's write lock");
        return true;
    } catch (const std::exception& e) {
        LOG_ERROR("Database initialization failed: {}", e.what());
        return false;
    }
}

bool ResourceDatabase::AddGift(const GiftImage& gift)
{
    {
        std::lock_guard lock(waitingMutex_);
        if (!waiting_.empty()) {
            // Behind the ones already waiting, so the rows keep their order.
            for (const GiftImage& waiting : waiting_)
                if (waiting.id == gift.id) {
                    LOG_ERROR("Failed to add gift: {} already waits to be stored", gift.id);
                    return false;
                }
            waiting_.push_back(gift);
            return true;
        }
    }
    switch (Insert(gift, false)) {
    case Outcome::Written: return true;
    case Outcome::Failed: return false;
    case Outcome::Locked: break;
    }
    std::lock_guard lock(waitingMutex_);
    LOG_WARNING("Gift picture {} waits: another program holds the picture database's write lock", gift.id);
    waiting_.push_back(gift);
    ScheduleRetry();
    return true;
}

ResourceDatabase::Outcome ResourceDatabase::Insert(const GiftImage& gift, bool waited)
{
    try {
        const ConnectionLock statementLock(db_.getHandle());
        db_.exec(kCreateTables);  // missing when another program's lock kept CreateTables from them
        SQLite::Statement statement(
            db_, "INSERT INTO giftImgs (id, name, price, imageUrl, imageBase64) VALUES (?, ?, ?, ?, ?);");
        statement.bind(1, gift.id);
        statement.bind(2, gift.name);
        statement.bind(3, gift.price);
        statement.bind(4, gift.imageUrl);
        statement.bind(5, gift.imageBase64);
        const int changed = statement.exec();
        if (changed != 1) {
            LOG_ERROR("Failed to add gift: SQLite returned {}", changed);
            return Outcome::Failed;
        }
    } catch (const SQLite::Exception& e) {
        // The connection waits for no lock (busy timeout 0): a locked file fails at once.
        if (SqlRows::MetLock(e)) return Outcome::Locked;
        constexpr int kConstraint = 19;  // SQLITE_CONSTRAINT: the id is the table's only constraint
        if ((e.getErrorCode() & 0xff) == kConstraint) {
            {
                std::lock_guard lock(lookupMutex_);
                storedIds_.insert(gift.id);
            }
            if (waited) {
                LOG_INFO("Gift picture {} was stored already; the stored row stays", gift.id);
                return Outcome::Failed;
            }
        }
        LOG_ERROR("Failed to add gift: {}", e.what());
        return Outcome::Failed;
    } catch (const std::exception& e) {
        LOG_ERROR("Failed to add gift: {}", e.what());
        return Outcome::Failed;
    }
    std::lock_guard lock(lookupMutex_);
    storedIds_.insert(gift.id);
    return Outcome::Written;
}

void ResourceDatabase::ScheduleRetry()
{
    if (retryScheduled_) return;
    retryScheduled_ = true;
    // The timer's thread only posts: the writes run on the background lane.
    retry_ = Clock::Get().Schedule(kRetryDelay, [token = token_] {
        boost::asio::post(GetBackgroundLane(), [token] {
            std::lock_guard lock(token->mutex);
            if (!token->owner) return;
            {
                // This retry has come: a try that meets the lock again schedules the next.
                std::lock_guard waiting(token->owner->waitingMutex_);
                token->owner->retryScheduled_ = false;
            }
            token->owner->WriteWaiting();
        });
    });
}

void ResourceDatabase::WriteWaiting()
{
    for (;;) {
        GiftImage front;
        {
            std::lock_guard lock(waitingMutex_);
            if (waiting_.empty()) {
                LOG_INFO("Gift pictures written once the picture database's lock went");
                return;
            }
            front = waiting_.front();
        }
        const Outcome outcome = Insert(front, true);
        std::lock_guard lock(waitingMutex_);
        if (outcome == Outcome::Locked) {
            ScheduleRetry();
            return;
        }
        waiting_.erase(waiting_.begin());  // written, or failed for good (logged)
    }
}

std::optional<GiftImage> ResourceDatabase::FindWaiting(const std::function<bool(const GiftImage&)>& match)
{
    std::lock_guard lock(waitingMutex_);
    std::optional<GiftImage> found;
    for (const GiftImage& gift : waiting_)
        if (match(gift) && (!found || gift.id < found->id)) found = gift;
    return found;
}

ResourceDatabase::Presence ResourceDatabase::FindGiftImage(std::uint32_t id)
{
    if (FindWaiting([id](const GiftImage& gift) { return gift.id == id; })) return Presence::Stored;
    std::lock_guard lock(lookupMutex_);
    if (storedIds_.count(id)) return Presence::Stored;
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
        if (!stored) return Presence::Missing;
        storedIds_.insert(id);
        return Presence::Stored;
    } catch (const std::exception& e) {
        // Asked for each gift message and each catalogue entry.
        LOG_THROTTLED(LogLevel::Error, "Failed to find gift: {}", e.what());
        existsStatement_.reset();
        return Presence::Unknown;
    }
}

GiftImage ResourceDatabase::GetGiftById(std::uint32_t id)
{
    if (auto waiting = FindWaiting([id](const GiftImage& gift) { return gift.id == id; })) return std::move(*waiting);
    return ReadFirstGift(
        "SELECT * FROM giftImgs WHERE id = ?;", [&](SQLite::Statement& s) { s.bind(1, id); },
        [](SQLite::Statement& row) { return MapGiftRow(row); });
}

GiftImage ResourceDatabase::GetGiftByName(const std::string& name)
{
    GiftImage stored = ReadFirstGift(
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
    // The lowest id of the name, stored or waiting.
    auto waiting = FindWaiting([&](const GiftImage& gift) { return gift.name == name; });
    if (waiting && (stored.id == 0 || waiting->id < stored.id)) return std::move(*waiting);
    return stored;
}

GiftImage ResourceDatabase::ReadFirstGift(const char* sql, const std::function<void(SQLite::Statement&)>& bind,
                                          const std::function<GiftImage(SQLite::Statement&)>& map)
{
    try {
        SQLite::Statement statement(db_, sql);
        bind(statement);
        // Read for each gift card the overlay shows: a gift without its
        // picture, or the file locked by another program, repeats at the
        // rate of the room's gifts.
        if (!statement.executeStep()) {
            LOG_THROTTLED(LogLevel::Error, "Failed to get gift: {}", false);
            return {};
        }
        return map(statement);
    } catch (const std::exception& e) {
        LOG_THROTTLED(LogLevel::Error, "Failed to get gift: {}", e.what());
        return {};
    }
}

std::vector<GiftImage> ResourceDatabase::GetAllGifts()
{
    std::vector<GiftImage> waiting;
    {
        std::lock_guard lock(waitingMutex_);
        waiting = waiting_;
    }
    auto gifts = SqlRows::ReadAll<GiftImage>(db_, "Failed to get gift database data",
                                             "SELECT id, name, price, imageUrl, imageBase64 FROM giftImgs;",
                                             SqlRows::BindNothing, MapGiftRow);
    if (waiting.empty()) return gifts;
    const auto byId = [](const GiftImage& a, const GiftImage& b) { return a.id < b.id; };
    for (GiftImage& gift : waiting) {
        const auto at = std::lower_bound(gifts.begin(), gifts.end(), gift, byId);
        if (at == gifts.end() || at->id != gift.id) gifts.insert(at, std::move(gift));
    }
    return gifts;
}
