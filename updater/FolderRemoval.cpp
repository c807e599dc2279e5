#include "FolderRemoval.h"

#include <fmt/format.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <system_error>

#ifndef _WIN32
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#endif

namespace FolderRemoval {

#ifndef _WIN32
Descriptor::~Descriptor()
{
    if (fd_ >= 0) ::close(fd_);
}

constexpr unsigned kStatxMask = STATX_TYPE | STATX_MODE | STATX_UID | STATX_INO | STATX_MNT_ID | STATX_BTIME;
constexpr int kStatxFlags = AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT;

bool Stat(int at, const char* name, struct statx& info)
{
    return ::statx(at, name, kStatxFlags | (*name == '\0' ? AT_EMPTY_PATH : 0), kStatxMask, &info) == 0;
}

// The same device, the same mount (a bind mount of the same file system
// shares the device), and not itself the root of a mount. What the kernel
// does not report is not held against it; the device always is.
bool OnMountOf(const struct statx& entry, const struct statx& home)
{
    if (entry.stx_dev_major != home.stx_dev_major || entry.stx_dev_minor != home.stx_dev_minor) return false;
    if ((entry.stx_mask & home.stx_mask & STATX_MNT_ID) != 0 && entry.stx_mnt_id != home.stx_mnt_id) return false;
    return (entry.stx_attributes_mask & entry.stx_attributes & STATX_ATTR_MOUNT_ROOT) == 0;
}

bool MayUnlink(int folder, const struct statx& folderInfo, const struct statx& entry, const std::string& path,
               std::string& problem)
{
    constexpr std::uint64_t kFixed = STATX_ATTR_IMMUTABLE | STATX_ATTR_APPEND;
    if ((entry.stx_attributes & entry.stx_attributes_mask & kFixed) != 0) {
        problem = fmt::format("{} cannot be removed: it is immutable or append-only", path);
        return false;
    }
    if ((folderInfo.stx_attributes & folderInfo.stx_attributes_mask & kFixed) != 0) {
        problem = fmt::format("{} cannot be removed: its folder is immutable or append-only", path);
        return false;
    }
    // The kernel's own judgement for this process: modes, ACLs, a read-only mount.
    if (::faccessat(folder, ".", W_OK | X_OK, AT_EACCESS) != 0) {
        problem = fmt::format("{} cannot be removed: its folder is not writable ({})", path, std::strerror(errno));
        return false;
    }
    const uid_t self = ::geteuid();
    if ((folderInfo.stx_mode & S_ISVTX) != 0 && self != 0 && entry.stx_uid != self && folderInfo.stx_uid != self) {
        problem = fmt::format("{} cannot be removed: another user's entry in a sticky folder", path);
        return false;
    }
    return true;
}

namespace {

bool SameEntry(const struct statx& a, const struct statx& b)
{
    return a.stx_ino == b.stx_ino && a.stx_dev_major == b.stx_dev_major && a.stx_dev_minor == b.stx_dev_minor;
}

// Goes through the folder open as `folder` whose entries must all lie on
// the mount of `home`: only checks (that each entry lies there and this
// process may remove it), or (`remove`) removes every entry but `keep`.
// Never follows a link (a link is removed as a link). False, with `problem`
// set, when an entry lies elsewhere or cannot be read or removed.
bool Walk(int folder, const std::string& where, const struct statx& home, bool remove, std::string& problem,
          const char* keep = nullptr)
{
    struct statx folderInfo {};
    if (!remove && !Stat(folder, "", folderInfo)) {
        problem = fmt::format("{} could not be read: {}", where, std::strerror(errno));
        return false;
    }
    // A description of its own: the caller's keeps its position and lock.
    const int own = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* listing = own >= 0 ? ::fdopendir(own) : nullptr;
    if (!listing) {
        if (own >= 0) ::close(own);
        problem = fmt::format("{} could not be read: {}", where, std::strerror(errno));
        return false;
    }
    bool ok = true;
    errno = 0;
    for (const dirent* entry = ::readdir(listing); ok && entry; errno = 0, entry = ::readdir(listing)) {
        const char* name = entry->d_name;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0 || (keep && std::strcmp(name, keep) == 0))
            continue;
        const std::string path = where + "/" + name;
        struct statx info {};
        if (!Stat(::dirfd(listing), name, info)) {
            if (errno == ENOENT) continue;
            problem = fmt::format("{} could not be read: {}", path, std::strerror(errno));
            ok = false;
        } else if (!OnMountOf(info, home)) {
            problem = fmt::format("{} is on another file system (a mount)", path);
            ok = false;
        } else if (!remove && !MayUnlink(::dirfd(listing), folderInfo, info, path, problem)) {
            ok = false;
        } else if (S_ISDIR(info.stx_mode)) {
            const Descriptor inner(::openat(::dirfd(listing), name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            struct statx opened {};
            // What was checked is what is opened: nothing swapped in between.
            if (inner.Get() < 0 || !Stat(inner.Get(), "", opened) || !SameEntry(opened, info) ||
                !OnMountOf(opened, home)) {
                problem = fmt::format("{} could not be opened as the folder it was", path);
                ok = false;
            } else {
                ok = Walk(inner.Get(), path, home, remove, problem);
            }
            if (ok && remove && ::unlinkat(::dirfd(listing), name, AT_REMOVEDIR) != 0) {
                problem = fmt::format("{} could not be removed: {}", path, std::strerror(errno));
                ok = false;
            }
        } else if (remove && ::unlinkat(::dirfd(listing), name, 0) != 0 && errno != ENOENT) {
            problem = fmt::format("{} could not be removed: {}", path, std::strerror(errno));
            ok = false;
        }
    }
    if (ok && errno != 0) {
        problem = fmt::format("{} could not be read: {}", where, std::strerror(errno));
        ok = false;
    }
    ::closedir(listing);
    return ok;
}

// Whether `name` in the folder open as `parent` is still the folder `home`.
bool StillNamed(int parent, const char* name, const struct statx& home)
{
    struct statx named {};
    return Stat(parent, name, named) && SameEntry(named, home);
}

enum class Aside { Moved, NotMoved, Failed };

// Moves `last` of the folder open as `folder` to `aside` in the folder open
// as `parent` (the same file system), never over anything there. NotMoved:
// `last` is not there, `aside` is taken, or the file system moves nothing
// without replacing and links nothing; Failed (with `problem`): the move
// itself failed.
Aside MoveAside(int folder, const char* last, int parent, const char* aside, const std::string& path,
                std::string& problem)
{
    if (::renameat2(folder, last, parent, aside, RENAME_NOREPLACE) == 0) return Aside::Moved;
    if (errno == ENOENT || errno == EEXIST) return Aside::NotMoved;
    if (errno == EINVAL) {
        // No RENAME_NOREPLACE here: a second name first, then the first goes.
        if (::linkat(folder, last, parent, aside, 0) != 0) {
            if (errno == ENOENT || errno == EEXIST || errno == EPERM || errno == EOPNOTSUPP) return Aside::NotMoved;
        } else if (::unlinkat(folder, last, 0) == 0 || errno == ENOENT) {
            return Aside::Moved;
        }
    }
    problem = fmt::format("{}/{} could not be moved beside it: {}", path, last, std::strerror(errno));
    return Aside::Failed;
}

// RemoveOpenFolder, or with `checkOnly` its checks alone.
bool TakeOpenFolder(int parent, int folder, const char* name, const std::string& path, std::string& problem,
                    const char* last, const char* aside, bool checkOnly)
{
    struct statx home {};
    struct statx parentInfo {};
    if (!Stat(folder, "", home) || !Stat(parent, "", parentInfo)) {
        problem = fmt::format("{} could not be read: {}", path, std::strerror(errno));
        return false;
    }
    if (!OnMountOf(home, parentInfo)) {
        problem = fmt::format("{} is a mount point", path);
        return false;
    }
    // All checked first: a folder holding a mount, or anything this process
    // may not remove, stays whole.
    if (!MayUnlink(parent, parentInfo, home, path, problem) || !Walk(folder, path, home, false, problem)) return false;
    if (checkOnly) return true;
    if (!Walk(folder, path, home, true, problem, last)) return false;

    // The emptied folder goes by its name: only while that name is still
    // this folder's, never another folder put under it meanwhile. (Checked
    // right before each step by name; the kernel removes no folder by its
    // descriptor.)
    const auto replaced = [&] {
        problem = fmt::format("{} no longer names the folder being removed: it was moved away or replaced", path);
        return false;
    };
    if (!StillNamed(parent, name, home)) return replaced();
    Aside moved = Aside::NotMoved;
    if (last && aside) moved = MoveAside(folder, last, parent, aside, path, problem);
    if (moved == Aside::Failed) return false;
    if (last && moved == Aside::NotMoved && ::unlinkat(folder, last, 0) != 0 && errno != ENOENT) {
        problem = fmt::format("{} could not be removed: {}", path, std::strerror(errno));
        return false;
    }
    if (!StillNamed(parent, name, home)) {
        // `last` goes back where it was, with the folder wherever it is now
        // (as it came, also where the file system cannot rename without
        // replacing).
        std::string notBack;  // the folder's problem is that it was replaced
        if (moved == Aside::Moved) MoveAside(parent, aside, folder, last, path, notBack);
        return replaced();
    }
    if (::unlinkat(parent, name, AT_REMOVEDIR) != 0) {
        problem = fmt::format("{} could not be removed: {}", path, std::strerror(errno));
        return false;
    }
    if (moved == Aside::Moved && ::unlinkat(parent, aside, 0) != 0 && errno != ENOENT) {
        problem = fmt::format("{} is gone, but not {} beside it: {}", path, aside, std::strerror(errno));
        return false;
    }
    return true;
}

// RemoveTree, or with `checkOnly` its checks alone.
bool TakeTree(const std::filesystem::path& path, std::string& problem, bool checkOnly)
{
    const std::string name = path.filename().string();
    if (name.empty() || name == "." || name == "..") {
        problem = fmt::format("{} names no entry of its folder", path.string());
        return false;
    }
    const std::filesystem::path parentPath = path.has_parent_path() ? path.parent_path() : ".";
    const Descriptor parent(::open(parentPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    struct statx info {};
    if (parent.Get() < 0 || !Stat(parent.Get(), name.c_str(), info)) {
        if (errno == ENOENT) return true;  // nothing there
        problem = fmt::format("{} could not be read: {}", path.string(), std::strerror(errno));
        return false;
    }
    if (!S_ISDIR(info.stx_mode)) {
        if (checkOnly) {
            struct statx parentInfo {};
            if (!Stat(parent.Get(), "", parentInfo)) {
                problem = fmt::format("{} could not be read: {}", parentPath.string(), std::strerror(errno));
                return false;
            }
            // A file bound over by a mount can be neither removed nor replaced.
            if (!OnMountOf(info, parentInfo)) {
                problem = fmt::format("{} is a mount point", path.string());
                return false;
            }
            return MayUnlink(parent.Get(), parentInfo, info, path.string(), problem);
        }
        if (::unlinkat(parent.Get(), name.c_str(), 0) == 0 || errno == ENOENT) return true;
        problem = fmt::format("{} could not be removed: {}", path.string(), std::strerror(errno));
        return false;
    }
    // What was checked is what is opened: nothing swapped in between.
    const Descriptor folder(::openat(parent.Get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct statx opened {};
    if (folder.Get() < 0 || !Stat(folder.Get(), "", opened) || !SameEntry(opened, info)) {
        problem = fmt::format("{} could not be opened as the folder it was", path.string());
        return false;
    }
    return TakeOpenFolder(parent.Get(), folder.Get(), name.c_str(), path.string(), problem, nullptr, nullptr,
                          checkOnly);
}

}  // namespace

bool RemoveOpenFolder(int parent, const char* name, int folder, const std::string& path, std::string& problem,
                      const char* last, const char* aside)
{
    return TakeOpenFolder(parent, folder, name, path, problem, last, aside, false);
}
#endif

bool RemoveTree(const std::filesystem::path& path, std::string& problem)
{
#ifdef _WIN32
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
    if (ec) problem = fmt::format("{} could not be removed: {}", path.string(), ec.message());
    return !ec;
#else
    return TakeTree(path, problem, false);
#endif
}

bool CanRemoveTree(const std::filesystem::path& path, std::string& problem)
{
#ifdef _WIN32
    (void)path;
    (void)problem;
    return true;
#else
    return TakeTree(path, problem, true);
#endif
}

}  // namespace FolderRemoval
