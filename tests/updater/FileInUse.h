#pragma once

// A file of this process that cannot be replaced while it is there but can
// be renamed away, as a running program's file on Windows: a rename onto
// its path fails (EACCES) as long as something is at that path and the
// object lives. Renames of this process go through the test program's own
// rename(), which passes every other one on.

#include <filesystem>

class FileInUse {
public:
    explicit FileInUse(const std::filesystem::path& path);
    ~FileInUse();
    FileInUse(const FileInUse&) = delete;
    FileInUse& operator=(const FileInUse&) = delete;
};
