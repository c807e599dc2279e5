#include "CommonDatabase.h"

#include "EncryptedDatabase.h"
#include "LogThrottle.h"
#include "SqlRows.h"

#include <exception>

namespace {
// The enciphered key of "commonDatabase.sqlite"; "commonDatabaseKey" replaces it.
constexpr const char* kBuiltInKey = "3UzT/uAFVfdkw2snitnQZMkJ1p+7no4OKI1MVv/epzd0ZGEstpyG0r94mNfbFX3V";
}  // namespace

CommonDatabase& CommonDatabase::GetInstance()
{
    static CommonDatabase instance(kFileName);
    return instance;
}

CommonDatabase::CommonDatabase(std::string fileName)
    : fileName_(std::move(fileName)),
      db_(EncryptedDatabase::Open(fileName_, "commonDatabaseKey", kBuiltInKey))
{
}

// Both are read once per overlay card: a failure writes at most a line a second.
std::vector<std::string> CommonDatabase::GetBackgroundImages()
{
    try {
        return ReadImages("SELECT imageBase64 FROM backGroundImgs;");
    } catch (const std::exception& e) {
        LOG_THROTTLED(LogLevel::Error, "Failed to get background images: {}", e.what());
        return {};
    }
}

std::vector<std::string> CommonDatabase::GetGuardImages()
{
    try {
        return ReadImages("SELECT imageBase64 FROM guardImgs;");
    } catch (const std::exception& e) {
        LOG_THROTTLED(LogLevel::Error, "Failed to get guard images: {}", e.what());
        return {};
    }
}

std::vector<std::string> CommonDatabase::ReadImages(const char* sql)
{
    SQLite::Statement statement = SqlRows::Prepare(db_, sql);
    std::vector<std::string> images;
    while (SqlRows::Step(db_, statement)) images.push_back(statement.getColumn(0).getString());
    return images;
}
