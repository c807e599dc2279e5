#pragma once

// The gift picture cache "resourceDatabase.sqlite": one row per gift id,
// shared by every room, only ever growing. One connection used from every
// thread; SQLite serialises it.

#include "GiftImage.h"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_set>
#include <vector>

class ResourceDatabase {
public:
    static constexpr const char* kFileName = "resourceDatabase.sqlite";

    // Opened on first use; opening failures throw out, the next call retries.
    static ResourceDatabase& GetInstance();

    explicit ResourceDatabase(std::string fileName);

    bool CreateTables();
    // False (logged) when the id is already stored; the stored row stays.
    bool AddGift(const GiftImage& gift);
    // False also when the lookup fails, so nothing is fetched then.
    bool IsGiftImageMissing(std::uint32_t id);
    GiftImage GetGiftById(std::uint32_t id);
    // The lowest id of that name, carrying the name given.
    GiftImage GetGiftByName(const std::string& name);
    std::vector<GiftImage> GetAllGifts();  // ascending id

private:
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
};
