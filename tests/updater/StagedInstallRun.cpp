// Installs a staged release as the updater does, in a process of its own
// (for installations holding a mount, run it in a mount namespace):
// "<staging> <target> <last>" moves the staging folder's contents over the
// target folder, `last` after the rest, and prints what failed, or "ok".

#include "StagedInstall.h"

#include <cstdio>
#include <filesystem>
#include <string>

int main(int argc, char** argv)
{
    if (argc != 4) return 2;
    const std::string failure = MoveStagedFiles(argv[1], argv[2], argv[3]);
    std::printf("%s\n", failure.empty() ? "ok" : failure.c_str());
    return 0;
}
