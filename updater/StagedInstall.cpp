#include "StagedInstall.h"

#include <fmt/format.h>

#include <system_error>

namespace fs = std::filesystem;

std::string MoveStagedFiles(const fs::path& staging, const fs::path& target)
{
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(staging, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        const fs::path relative = fs::relative(it->path(), staging, ec);
        if (ec) break;
        const fs::path destination = target / relative;
        const fs::file_status source = it->symlink_status(ec);
        if (ec) break;

        if (fs::is_directory(source)) {
            const fs::file_status existing = fs::symlink_status(destination, ec);
            ec.clear();
            if (fs::is_directory(existing)) continue;
            if (fs::exists(existing)) fs::remove_all(destination, ec);
            if (!ec) fs::create_directory(destination, ec);
            if (ec) return fmt::format("{}: {}", destination.string(), ec.message());
            continue;
        }
        // A folder in the way of a file is replaced as a whole.
        if (fs::is_directory(fs::symlink_status(destination, ec))) fs::remove_all(destination, ec);
        ec.clear();
        fs::rename(it->path(), destination, ec);
        if (ec) return fmt::format("{}: {}", destination.string(), ec.message());
    }
    if (ec) return fmt::format("{}: {}", staging.string(), ec.message());
    return {};
}
