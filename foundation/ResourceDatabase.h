#pragma once

// The gift picture cache "resourceDatabase.sqlite": one row per gift id,
// shared by every room, only ever growing. One connection used from every
// thread; SQLite serialises it. No statement waits for another program's
// lock: while one holds the file's write lock, AddGift keeps the gift in
// memory (the reads answer it as stored) and it is written, in order, once
// the lock has gone (tried again every kRetryDelay on the background lane).
// A lookup that meets such a lock (or fails otherwise) is no answer: it
// says Unknown, never "stored".

#include "Clock.h"
#include "GiftImage.h"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <source_location>
#include <string>
#include <unordered_set>
#include <vector>

class ResourceDatabase {
public:
    static constexpr const char* kFileName = "resourceDatabase.sqlite";

    // Opened on first use; opening failures throw out, the next call retries.
    static ResourceDatabase& GetInstance();

    explicit ResourceDatabase(std::string fileName);
    ~ResourceDatabase();

    ResourceDatabase(const ResourceDatabase&) = delete;
    ResourceDatabase& operator=(const ResourceDatabase&) = delete;

    static constexpr std::chrono::seconds kRetryDelay{1};

    // For a process that ends without destroying the cache (the quit): tries
    // for at most `limit` to store the pictures waiting behind another
    // program's lock, then says with a WARNING how many are lost (they are
    // fetched again when next needed). True when none is left waiting. A
    // wait: never on the shared worker pool nor the window's thread
    // (PoolWaitCheck, naming `caller`).
    bool CommitPending(std::chrono::milliseconds limit,
                       const std::source_location& caller = std::source_location::current());
    // CommitPending of the process's cache; true when it was never opened.
    static bool FlushPending(std::chrono::milliseconds limit,
                             const std::source_location& caller = std::source_location::current());

    // Makes the tables where missing. Another program's lock is no failure:
    // the first gift stored makes them. False (logged) on any other failure.
    bool CreateTables();
    // False (logged) when the id is already stored or waiting; the stored
    // row stays. True also when the gift waits for another program's lock.
    bool AddGift(const GiftImage& gift);

    // Whether gift `id`'s picture is stored (or waits to be). Unknown when
    // the lookup failed (logged), e.g. while another program holds the
    // file's lock: it may or may not be there.
    enum class Presence { Stored, Missing, Unknown };
    Presence FindGiftImage(std::uint32_t id);
    // True unless the picture is known to be stored: a lookup that failed
    // counts as missing, so the caller fetches and adds it (AddGift keeps
    // it in memory behind a lock and keeps a row found stored after all)
    // rather than going on without it.
    bool IsGiftImageMissing(std::uint32_t id) { return FindGiftImage(id) != Presence::Stored; }
    GiftImage GetGiftById(std::uint32_t id);
    // The lowest id of that name, carrying the name given.
    GiftImage GetGiftByName(const std::string& name);
    std::vector<GiftImage> GetAllGifts();  // ascending id

private:
    enum class Outcome { Written, Failed, Locked };
    struct RetryToken;

    // One insert; a failure other than another program's lock is logged. A
    // row of that id found stored is remembered as stored; `waited` (a gift
    // kept behind a lock) logs it as no error: its lookup had failed.
    Outcome Insert(const GiftImage& gift, bool waited);
    // Writes the waiting gifts from the front until one meets the lock
    // again. token_->mutex held: one writer of the waiting gifts at a time.
    void WriteWaiting();
    // Pictures still waiting; any thread.
    std::size_t WaitingCount();
    void ScheduleRetry();  // waitingMutex_ held
    // A gift waiting under `id`, or nothing.
    std::optional<GiftImage> FindWaiting(const std::function<bool(const GiftImage&)>& match);

    // The first row mapped, or an empty GiftImage (logged) when none or on failure.
    GiftImage ReadFirstGift(const char* sql, const std::function<void(SQLite::Statement&)>& bind,
                            const std::function<GiftImage(SQLite::Statement&)>& map);

    std::string fileName_;
    SQLite::Database db_;

    // Every gift message asks whether its picture is missing: ids known to
    // be stored are answered from memory (rows are never removed), the rest
    // with one statement kept prepared.
    std::mutex lookupMutex_;  // guards the two below
    std::unordered_set<std::uint32_t> storedIds_;
    std::unique_ptr<SQLite::Statement> existsStatement_;  // after db_: finalised before it closes

    std::mutex waitingMutex_;         // guards the three below
    std::vector<GiftImage> waiting_;  // in the order they were added
    bool retryScheduled_ = false;
    std::shared_ptr<ScheduledCall> retry_;
    // Lets a retry know whether this still exists, and the destructor wait for a running one.
    std::shared_ptr<RetryToken> token_;
};
