#include "StagedInstall.h"

#include <fmt/format.h>

#include <system_error>

namespace fs = std::filesystem;

std::string MoveStagedFiles(const fs::path& staging, const fs::path& target)
{
    std::string failures;
    auto note = [&failures](const fs::path& path, std::error_code& ec) {
        failures += fmt::format("{}{}: {}", failures.empty() ? "" : "; ", path.string(), ec.message());
        ec.clear();
    };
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
            if (ec) note(destination, ec);
            continue;
        }
        // A folder in the way of a file is replaced as a whole.
        if (fs::is_directory(fs::symlink_status(destination, ec))) fs::remove_all(destination, ec);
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
