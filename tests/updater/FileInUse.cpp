#include "FileInUse.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <cerrno>
#include <mutex>
#include <string>

namespace {

std::mutex gMutex;
std::string gInUse;  // guarded by gMutex; empty: none

bool InUse(const char* path)
{
    struct stat info {};
    std::lock_guard lock(gMutex);
    return !gInUse.empty() && gInUse == path && ::lstat(path, &info) == 0;
}

}  // namespace

// Takes the place of the C library's rename() in this program (the standard
// library's std::filesystem::rename calls it).
extern "C" int rename(const char* from, const char* to)
{
    using Rename = int (*)(const char*, const char*);
    static const auto real = reinterpret_cast<Rename>(::dlsym(RTLD_NEXT, "rename"));
    if (InUse(to)) {
        errno = EACCES;
        return -1;
    }
    return real(from, to);
}

FileInUse::FileInUse(const std::filesystem::path& path)
{
    std::lock_guard lock(gMutex);
    gInUse = path.string();
}

FileInUse::~FileInUse()
{
    std::lock_guard lock(gMutex);
    gInUse.clear();
}
