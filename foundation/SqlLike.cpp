#include "SqlLike.h"

#include <sqlcipher/sqlite3.h>

bool SqlLike(const std::string& pattern, const std::string& text)
{
    return sqlite3_strlike(pattern.c_str(), text.c_str(), 0) == 0;
}
