#pragma once

// The gift picture cache "resourceDatabase.sqlite": one row per gift id,
// shared by every room, only ever growing. Every write (the tables, the
// pictures) goes through one DatabaseWriter, so no caller waits for another
// program's lock: while one holds the file's write lock, a picture added
// waits in memory (the reads answer it as stored) and is written, in order,
// once the lock has gone. The reads go through the writer's connection
// (DatabaseWriter::ReadNow), between its tries: they read now and never
// wait for another program's lock; one that meets it (or a try of the
// writer's waiting for it) fails at once. A lookup that fails so (or
// otherwise) is no answer: it says Unknown, never "stored".

#include "DatabaseWriter.h"
#include "GiftImage.h"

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

    explicit ResourceDatabase(const std::string& fileName);
    // Stores the pictures still waiting first (DatabaseWriter's end).
    ~ResourceDatabase();

    ResourceDatabase(const ResourceDatabase&) = delete;
    ResourceDatabase& operator=(const ResourceDatabase&) = delete;

    // The writer's Finish, for the quit (which does not destroy the cache):
    // true when no picture is left waiting (one lost is fetched again when
    // next needed).
    bool CommitPending(std::chrono::milliseconds limit,
                       const std::source_location& caller = std::source_location::current());
    // CommitPending of the process's cache; true when it was never opened.
    static bool FlushPending(std::chrono::milliseconds limit,
                             const std::source_location& caller = std::source_location::current());

    // Hands the making of the tables (where missing) to the writer; true.
    bool CreateTables();
    // Hands the picture to the writer, its name kept to
    // TextBound::kMaxStoredText bytes; false (logged) when the id is known
    // to be stored or waits already. A picture whose row is found stored
    // after all (its lookup had failed) keeps the stored row.
    bool AddGift(const GiftImage& gift);

    // Whether gift `id`'s picture is stored (or waits to be). Unknown when
    // the lookup failed (logged), e.g. while another program holds the
    // file's lock and the writer's try waits for it (asked for each gift
    // message, on the shared worker pool, it never waits for another
    // program): it may or may not be there.
    enum class Presence { Stored, Missing, Unknown };
    Presence FindGiftImage(std::uint32_t id);
    // True unless the picture is known to be stored: a lookup that failed
    // counts as missing, so the caller fetches and adds it.
    bool IsGiftImageMissing(std::uint32_t id) { return FindGiftImage(id) != Presence::Stored; }
    // The overlay's card read and the catalogue's load (both on the shared
    // worker pool), like every read here, never wait for another program:
    // one that meets its lock (or the writer's try waiting for it) answers
    // without the file (logged).
    GiftImage GetGiftById(std::uint32_t id);
    // The lowest id of that name (a picture export's).
    GiftImage GetGiftByName(const std::string& name);
    std::vector<GiftImage> GetAllGifts();  // ascending id

private:
    // The pictures waiting for the writer, ascending id.
    std::vector<GiftImage> Waiting();
    std::optional<GiftImage> FindWaiting(std::uint32_t id);
    // Whether the file holds no picture table yet while the writer has the
    // rows that make it: a lookup then answers Missing.
    bool TablesWait();

    // The first row of `sql` (all columns), or an empty GiftImage (logged) when none or on failure.
    GiftImage ReadFirstGift(const char* sql, const std::function<void(SQLite::Statement&)>& bind);

    // Every gift message asks whether its picture is missing: ids known to
    // be stored are answered from memory (rows are never removed), the rest
    // with one statement kept prepared.
    std::mutex lookupMutex_;  // guards the two below
    std::unordered_set<std::uint32_t> storedIds_;
    std::unique_ptr<SQLite::Statement> existsStatement_;  // on the writer's connection: finalised before it closes

    std::unique_ptr<DatabaseWriter> writer_;  // last: its end notes the pictures it stores
};
