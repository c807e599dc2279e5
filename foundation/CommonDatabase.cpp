#include "CommonDatabase.h"

#include "EncryptedDatabase.h"
#include "Logger.h"

#include <SQLiteCpp/Statement.h>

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
    : fileName_(std::move(fileName)), db_(EncryptedDatabase::Open(fileName_, "commonDatabaseKey", kBuiltInKey))
{
}

std::vector<std::string> CommonDatabase::GetBackgroundImages()
{
    return ReadImages("SELECT imageBase64 FROM backGroundImgs;", "Failed to get background images");
}

std::vector<std::string> CommonDatabase::GetGuardImages()
{
    return ReadImages("SELECT imageBase64 FROM guardImgs;", "Failed to get guard images");
}

std::vector<std::string> CommonDatabase::ReadImages(const char* sql, const char* failure)
{
    try {
        SQLite::Statement statement(db_, sql);
        std::vector<std::string> images;
        while (statement.executeStep()) images.push_back(statement.getColumn(0).getString());
        return images;
    } catch (const std::exception& e) {
        LOG_ERROR("{}: {}", failure, e.what());
        return {};
    }
}
