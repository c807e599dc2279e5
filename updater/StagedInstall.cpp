#include "StagedInstall.h"

#include "FolderRemoval.h"
#include "Logger.h"

#include <fmt/format.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

bool SymlinkStaysInside(const fs::path& linkPath, const fs::path& linkTarget)
{
    if (linkTarget.empty() || linkTarget.has_root_path()) return false;
    // How many real folders below the installation folder hold the link.
    int depth = 0;
    for (const fs::path& part : linkPath.lexically_normal().parent_path()) {
        if (part == "..") return false;
        if (!part.empty() && part != ".") ++depth;
    }
    bool passedName = false;
    for (const fs::path& part : linkTarget) {
        if (part.empty() || part == ".") continue;
        if (part != "..") {
            passedName = true;
            continue;
        }
        if (passedName || depth == 0) return false;
        --depth;
    }
    return true;
}

namespace {

// Every staged entry in the order of the staging folder: `visit(source,
// relative, status)` returns false to stop, or sets `skipInside` to leave a
// folder's contents out. Returns what went wrong with the listing itself.
template <typename Visit>
std::string EachStaged(const fs::path& staging, Visit visit)
{
    std::error_code ec;
    // The iterator does not descend into linked folders.
    for (auto it = fs::recursive_directory_iterator(staging, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        // From the names: a staged link to ".." must not turn into "..".
        const fs::path relative = it->path().lexically_relative(staging);
        const fs::file_status status = it->symlink_status(ec);
        if (ec) break;
        bool skipInside = false;
        if (!visit(it->path(), relative, status, skipInside)) return {};
        if (skipInside) it.disable_recursion_pending();
    }
    return ec ? fmt::format("{}: {}", staging.string(), ec.message()) : std::string();
}

// Whether a staged link is installed (see SymlinkStaysInside); a refused one
// is logged when `report`. False also when it cannot be read (`problem` set).
bool LinkIsInstalled(const fs::path& source, const fs::path& relative, std::string& problem, bool report = true)
{
    std::error_code ec;
    const fs::path linkTarget = fs::read_symlink(source, ec);
    if (ec) {
        problem = fmt::format("{}: {}", source.string(), ec.message());
        return false;
    }
    if (SymlinkStaysInside(relative, linkTarget)) return true;
    if (report)
        LOG_WARNING("Warning: {}",
                    fmt::format("symbolic link {} -> {} refused: it leads out of the installation folder",
                                relative.string(), linkTarget.string()));
    return false;
}

#ifndef _WIN32
using FolderRemoval::Stat;

// Whether this process may add an entry to the existing folder `folder`.
bool MayAddTo(const fs::path& folder, std::string& problem)
{
    const FolderRemoval::Descriptor fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct statx info {};
    if (fd.Get() < 0 || !Stat(fd.Get(), "", info)) {
        problem = fmt::format("{} could not be opened: {}", folder.string(), std::strerror(errno));
        return false;
    }
    if ((info.stx_attributes & info.stx_attributes_mask & STATX_ATTR_IMMUTABLE) != 0 ||
        ::faccessat(fd.Get(), ".", W_OK | X_OK, AT_EACCESS) != 0) {
        problem = fmt::format("{} cannot take new entries", folder.string());
        return false;
    }
    return true;
}

// Whether `folder`, a real folder of the installation the release merges
// into, lies on the installation's own mount (`home`): a move into another
// file system fails.
bool OnInstallationMount(const fs::path& folder, const struct statx& home, std::string& problem)
{
    struct statx info {};
    if (!Stat(AT_FDCWD, folder.c_str(), info)) {
        problem = fmt::format("{} could not be read: {}", folder.string(), std::strerror(errno));
        return false;
    }
    if (FolderRemoval::OnMountOf(info, home)) return true;
    problem = fmt::format("{} is on another file system (a mount)", folder.string());
    return false;
}
#endif

// Checks every entry of `target` in the way of the staged release before
// anything moves: what must go can go, and what merges or receives an
// entry can take it. Returns the first problem, or an empty text.
std::string CheckTheWay(const fs::path& staging, const fs::path& target)
{
    std::string problem;
#ifndef _WIN32
    struct statx home {};
    if (!Stat(AT_FDCWD, target.c_str(), home)) return fmt::format("{}: {}", target.string(), std::strerror(errno));
    const std::string listing = EachStaged(staging, [&](const fs::path& source, const fs::path& relative,
                                                        const fs::file_status& status, bool& skipInside) {
        const fs::path destination = target / relative;
        std::error_code ec;
        const fs::file_status existing = fs::symlink_status(destination, ec);
        if (fs::is_directory(status)) {
            if (fs::is_directory(existing)) return OnInstallationMount(destination, home, problem);
            // A folder made new: nothing in the way inside it.
            skipInside = true;
        } else if (fs::is_symlink(status) && !LinkIsInstalled(source, relative, problem, false)) {
            return problem.empty();
        }
        if (fs::exists(existing)) return FolderRemoval::CanRemoveTree(destination, problem);
        return MayAddTo(destination.parent_path(), problem);
    });
    if (problem.empty()) problem = listing;
#else
    (void)staging;
    (void)target;
#endif
    return problem;
}

// Moves the staged entry `source` to `destination`, replacing what is in
// the way; a folder is merged. Returns what failed, or an empty text.
std::string MoveOne(const fs::path& source, const fs::path& destination, const fs::file_status& status)
{
    std::error_code ec;
    std::string problem;
    if (fs::is_directory(status)) {
        const fs::file_status existing = fs::symlink_status(destination, ec);
        ec.clear();
        if (fs::is_directory(existing)) return {};
        // A link (or file) in the way is removed itself, never what it points to.
        if (fs::exists(existing) && !FolderRemoval::RemoveTree(destination, problem)) return problem;
        fs::create_directory(destination, ec);
        return ec ? fmt::format("{}: {}", destination.string(), ec.message()) : std::string();
    }
    // A folder in the way of a file or link is replaced as a whole, as long
    // as nothing in it is another file system's.
    if (fs::is_directory(fs::symlink_status(destination, ec)) && !FolderRemoval::RemoveTree(destination, problem))
        return problem;
    ec.clear();
    fs::rename(source, destination, ec);
    if (ec) {
        // A running program (the updater itself on Windows) cannot be
        // replaced, but it can be renamed out of the way, to a name of the
        // updater's own: it replaces what an earlier update set aside there,
        // and a user's "<name>.old" is never touched.
        std::error_code aside;
        fs::path old = destination;
        old += kSetAsideSuffix;
        fs::rename(destination, old, aside);
        if (!aside) {
            ec.clear();
            fs::rename(source, destination, ec);
            // Still no way in: the installed entry goes back to its name.
            if (ec) fs::rename(old, destination, aside);
            if (aside) LOG_ERROR("{} stays as {}: {}", destination.string(), old.string(), aside.message());
        }
    }
    return ec ? fmt::format("{}: {}", destination.string(), ec.message()) : std::string();
}

}  // namespace

std::string MoveStagedFiles(const fs::path& staging, const fs::path& target, const fs::path& last)
{
    if (std::string problem = CheckTheWay(staging, target); !problem.empty()) return problem;

    std::string failure;
    bool lastStaged = false;
    fs::file_status lastStatus;
    const std::string listing = EachStaged(staging, [&](const fs::path& source, const fs::path& relative,
                                                        const fs::file_status& status, bool& skipInside) {
        if (!last.empty() && relative == last) {
            lastStaged = true;
            lastStatus = status;
            skipInside = true;
            return true;
        }
        if (fs::is_symlink(status) && !LinkIsInstalled(source, relative, failure)) return failure.empty();
        failure = MoveOne(source, target / relative, status);
        // Its contents would land wherever the thing in the way leads.
        skipInside = !failure.empty();
        return failure.empty();
    });
    if (failure.empty()) failure = listing;
    if (!failure.empty() || !lastStaged) return failure;
    if (fs::is_directory(lastStatus))
        return fmt::format("{}: a folder where a file was expected", (staging / last).string());
    if (fs::is_symlink(lastStatus) && !LinkIsInstalled(staging / last, last, failure)) return failure;
    return MoveOne(staging / last, target / last, lastStatus);
}
