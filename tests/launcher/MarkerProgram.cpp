#include "MarkerProgram.h"

#include "ReleaseServer.h"
#include "WaitUntil.h"

void WriteMarkerProgram(const std::filesystem::path& path, const std::string& marker, const std::string& tag)
{
    // Earlier lines and this one under a name of this process, then renamed
    // over the marker: never seen half written.
    const std::string part = "'." + marker + ".'$$";
    WriteFile(path, "#!/bin/sh\n# " + tag + "\n{ cat '" + marker + "' 2>/dev/null; pwd; } > " + part + " && mv -f " +
                        part + " '" + marker + "'\n");
    std::filesystem::permissions(path, std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                                           std::filesystem::perms::group_exec);
}

bool ProgramRunningFrom(const std::filesystem::path& dir)
{
    std::error_code ec;
    const std::string prefix = std::filesystem::weakly_canonical(dir, ec).string() + "/";
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        // Empty once the process has ended; the arguments are separated by NULs.
        if (ReadFile(entry.path() / "cmdline").find(prefix) != std::string::npos) return true;
    }
    return false;
}

bool WaitForMarkerProgram(const std::filesystem::path& dir, const std::string& marker,
                          std::chrono::milliseconds timeout)
{
    return WaitUntil([&] { return std::filesystem::exists(dir / marker) && !ProgramRunningFrom(dir); }, timeout);
}
