// The download folder as a run of the updater uses it, for the tests of its
// clean-up: "leave <root>" makes a folder in <root>, puts an archive in it,
// prints the archive's path and ends by SIGKILL, as a killed run does; "clean <root>"
// runs the start-up clean-up on <root> and prints how many it removed;
// "remove <path>" removes <path> as the updater removes its staging folder
// and prints "removed" or "kept"; "use <root>" makes a folder in <root>,
// mounts a tmpfs holding a file in it (run it in a mount namespace), lets
// the folder go and prints whether that file is "kept" or "gone"; "drop
// <root>" makes a folder in <root>, prints its path, and lets it go once a
// line comes on stdin (the test fills it meanwhile).
//
// "--fail-at <n>" in front makes the n-th removal step (unlinkat call) of
// the clean-up or of the folder's going fail with EIO, as an entry that
// will not go does: the removal is cut short there.

#include "DownloadFolder.h"
#include "FolderRemoval.h"

#include <QCoreApplication>
#include <QFile>

#include <dlfcn.h>
#include <sys/mount.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

namespace {

int gFailingStep = 0;  // 0: none
int gSteps = 0;        // unlinkat calls so far

}  // namespace

// Takes the place of the C library's unlinkat() in this program, which the
// removals call for every entry.
extern "C" int unlinkat(int folder, const char* name, int flags) noexcept
{
    using Unlinkat = int (*)(int, const char*, int);
    static const auto real = reinterpret_cast<Unlinkat>(::dlsym(RTLD_NEXT, "unlinkat"));
    if (gFailingStep != 0 && ++gSteps == gFailingStep) {
        errno = EIO;
        return -1;
    }
    return real(folder, name, flags);
}

int main(int argc, char** argv)
{
    int failingStep = 0;
    if (argc == 5 && std::strcmp(argv[1], "--fail-at") == 0) {
        failingStep = std::atoi(argv[2]);
        argc -= 2;
        argv += 2;
    }
    if (argc != 3) return 2;
    QCoreApplication application(argc, argv);
    if (std::strcmp(argv[1], "clean") == 0) {
        gFailingStep = failingStep;
        std::printf("%d\n", DownloadFolder::RemoveLeftovers(std::filesystem::path(argv[2])));
        return 0;
    }
    if (std::strcmp(argv[1], "remove") == 0) {
        std::string problem;
        std::printf("%s\n", FolderRemoval::RemoveTree(std::filesystem::path(argv[2]), problem) ? "removed" : "kept");
        return 0;
    }
    if (std::strcmp(argv[1], "use") == 0) {
        auto folder = std::make_unique<DownloadFolder>(QString::fromLocal8Bit(argv[2]));
        if (!folder->IsValid()) return 3;
        const std::filesystem::path mount(QFile::encodeName(folder->FilePath(QStringLiteral("mnt"))).toStdString());
        std::filesystem::create_directory(mount);
        if (::mount("tmpfs", mount.c_str(), "tmpfs", 0, nullptr) != 0) return 6;
        if (std::FILE* file = std::fopen((mount / "file").c_str(), "w")) std::fclose(file);
        folder.reset();
        std::printf("%s\n", std::filesystem::exists(mount / "file") ? "kept" : "gone");
        return 0;
    }
    if (std::strcmp(argv[1], "drop") == 0) {
        auto folder = std::make_unique<DownloadFolder>(QString::fromLocal8Bit(argv[2]));
        if (!folder->IsValid()) return 3;
        const std::filesystem::path inside(QFile::encodeName(folder->FilePath(QStringLiteral("x"))).toStdString());
        std::printf("%s\n", inside.parent_path().c_str());
        std::fflush(stdout);
        char line[16];
        if (!std::fgets(line, sizeof line, stdin)) return 4;
        gFailingStep = failingStep;
        folder.reset();
        return 0;
    }
    if (std::strcmp(argv[1], "leave") != 0) return 2;
    DownloadFolder folder(QString::fromLocal8Bit(argv[2]));
    if (!folder.IsValid()) return 3;
    QFile archive(folder.FilePath(QStringLiteral("Corvalen-latest.tar.zst")));
    if (!archive.open(QIODevice::WriteOnly) || archive.write("archive") != 7) return 4;
    archive.close();
    std::printf("%s\n", QFile::encodeName(archive.fileName()).constData());
    std::fflush(stdout);
    std::raise(SIGKILL);
    return 5;
}
