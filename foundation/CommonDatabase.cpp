#include "CommonDatabase.h"

#include "EncryptedDatabase.h"
#include "SqlRows.h"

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
    return SqlRows::ReadAll<std::string>(db_, failure, sql, SqlRows::BindNothing,
                                         [](SQLite::Statement& row) { return row.getColumn(0).getString(); });
}
