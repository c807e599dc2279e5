#include "OwnerOnlyFile.h"

#include "Logger.h"

#if defined(__linux__)
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>
#endif

bool OwnerOnlyFile::Prepare(const std::filesystem::path& path)
{
#if defined(__linux__)
    // An existing file is never opened here: closing a descriptor of a file
    // drops every POSIX lock the process holds on it, and SQLite, holding
    // such locks through a connection to the file, would not know they went.
    // Only a file that did not exist (so nothing can hold it open) is
    // opened, to create it.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CREAT | O_EXCL | O_CLOEXEC, S_IRUSR | S_IWUSR);
    if (fd >= 0) {
        ::close(fd);
    } else if (errno != EEXIST) {
        LOG_ERROR("Failed to create {} for its owner only: {}", path.string(), std::strerror(errno));
        return false;
    }
    if (::chmod(path.c_str(), S_IRUSR | S_IWUSR) != 0) {
        LOG_ERROR("Failed to make {} owner-only: {}", path.string(), std::strerror(errno));
        return false;
    }
    return true;
#else
    (void)path;
    return true;
#endif
}
