#pragma once

// Files that hold the account's data (the login cookie, settings, the
// databases, the login QR picture) are readable by their owner alone.

#include <filesystem>

class OwnerOnlyFile {
public:
    // Makes sure `path` exists as a file that only its owner may read or
    // write (0600 on Linux), creating it empty when missing and tightening
    // an existing one by its path: an existing file is never opened, so it
    // may be called while the file is open (a database connection's locks
    // stay). Call it before the file is opened for writing. False,
    // with one ERROR line, when that is not possible; elsewhere than on
    // Linux it does nothing and returns true.
    static bool Prepare(const std::filesystem::path& path);
};
