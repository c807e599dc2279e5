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
    // Read-only suffices to create the file and to change its mode.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, S_IRUSR | S_IWUSR);
    if (fd < 0) {
        LOG_ERROR("Failed to create {} for its owner only: {}", path.string(), std::strerror(errno));
        return false;
    }
    const bool tightened = ::fchmod(fd, S_IRUSR | S_IWUSR) == 0;
    if (!tightened) LOG_ERROR("Failed to make {} owner-only: {}", path.string(), std::strerror(errno));
    ::close(fd);
    return tightened;
#else
    (void)path;
    return true;
#endif
}
