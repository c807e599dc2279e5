#pragma once

// "commonDatabase.sqlite", delivered with the program and only read: the
// gift card backgrounds by value tier (backGroundImgs, highest tier first)
// and the guard frames by guard level (guardImgs, level 1 first), as Base64
// picture files in row order.

#include <SQLiteCpp/Database.h>

#include <string>
#include <vector>

class CommonDatabase {
public:
    static constexpr const char* kFileName = "commonDatabase.sqlite";

    // Opened on first use (created empty when missing); failures throw out.
    static CommonDatabase& GetInstance();

    explicit CommonDatabase(std::string fileName);

    std::vector<std::string> GetBackgroundImages();
    std::vector<std::string> GetGuardImages();

private:
    // Every row's first column; throws on failure.
    std::vector<std::string> ReadImages(const char* sql);

    std::string fileName_;
    SQLite::Database db_;
};
