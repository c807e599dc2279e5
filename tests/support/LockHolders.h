#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

// The processes (pids as text) holding a POSIX lock on `file`, read from
// /proc/locks: SQLite's locks on a database file, as the kernel sees them.
inline std::set<std::string> LockHolders(const std::filesystem::path& file)
{
    std::set<std::string> holders;
    struct stat info {};
    if (::stat(file.c_str(), &info) != 0) return holders;
    const std::string inode = ":" + std::to_string(info.st_ino);
    std::ifstream locks("/proc/locks");
    for (std::string line; std::getline(locks, line);) {
        std::istringstream fields(line);
        std::string number, kind, advisory, mode, pid, device;
        fields >> number >> kind >> advisory >> mode >> pid >> device;
        if (kind == "POSIX" && device.size() > inode.size() && device.ends_with(inode)) holders.insert(pid);
    }
    return holders;
}
