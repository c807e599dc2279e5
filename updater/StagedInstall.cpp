#include "StagedInstall.h"

#include "FolderRemoval.h"
#include "Logger.h"

#include <fmt/format.h>

#include <system_error>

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

std::string MoveStagedFiles(const fs::path& staging, const fs::path& target)
{
    std::string failures;
    auto note = [&failures](const fs::path& path, std::error_code& ec) {
        failures += fmt::format("{}{}: {}", failures.empty() ? "" : "; ", path.string(), ec.message());
        ec.clear();
    };
    std::string problem;  // of a folder's removal
    std::error_code ec;
    // The iterator does not descend into linked folders.
    for (auto it = fs::recursive_directory_iterator(staging, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        // From the names: a staged link to ".." must not turn into "..".
        const fs::path relative = it->path().lexically_relative(staging);
        const fs::path destination = target / relative;
        const fs::file_status source = it->symlink_status(ec);
        if (ec) break;

        if (fs::is_directory(source)) {
            const fs::file_status existing = fs::symlink_status(destination, ec);
            ec.clear();
            if (fs::is_directory(existing)) continue;
            // A link (or file) in the way is removed itself, never what it points to.
            if (fs::exists(existing)) fs::remove_all(destination, ec);
            if (!ec) fs::create_directory(destination, ec);
            if (ec) {
                // Its contents would land wherever the thing in the way leads.
                it.disable_recursion_pending();
                note(destination, ec);
            }
            continue;
        }
        if (fs::is_symlink(source)) {
            const fs::path linkTarget = fs::read_symlink(it->path(), ec);
            if (ec) {
                note(destination, ec);
                continue;
            }
            if (!SymlinkStaysInside(relative, linkTarget)) {
                LOG_WARNING("Warning: {}",
                            fmt::format("symbolic link {} -> {} refused: it leads out of the installation folder",
                                        relative.string(), linkTarget.string()));
                continue;
            }
        }
        // A folder in the way of a file or link is replaced as a whole, as
        // long as nothing in it is another file system's.
        if (fs::is_directory(fs::symlink_status(destination, ec)) && !FolderRemoval::RemoveTree(destination, problem)) {
            failures += fmt::format("{}{}", failures.empty() ? "" : "; ", problem);
            continue;
        }
        ec.clear();
        fs::rename(it->path(), destination, ec);
        if (ec) {
            // A running program (the updater itself on Windows) cannot be
            // replaced, but it can be renamed out of the way.
            std::error_code aside;
            fs::path old = destination;
            old += ".old";
            fs::remove(old, aside);
            fs::rename(destination, old, aside);
            if (!aside) {
                ec.clear();
                fs::rename(it->path(), destination, ec);
            }
        }
        if (ec) note(destination, ec);
    }
    if (ec) note(staging, ec);
    return failures;
}
