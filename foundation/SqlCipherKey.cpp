#include "SqlCipherKey.h"

#include <sqlcipher/sqlite3.h>

namespace SqlCipherKey {

int Apply(sqlite3* handle, const std::string& key)
{
    return sqlite3_key(handle, key.data(), static_cast<int>(key.size()));
}

int ThreadSafeMode() { return sqlite3_threadsafe(); }

}  // namespace SqlCipherKey
