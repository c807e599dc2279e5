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
// One option in front cuts a step short: the n-th step (a call of unlinkat,
// renameat2, linkat or mkdirat: every change to a folder's entries that
// the making and the removals make) of the making ("leave"), the clean-up ("clean") or the folder's
// going ("drop"). "--fail-at <n>" makes it fail with EIO, as an entry that
// will not go does; "--kill-at <n>" ends the process by SIGKILL before it,
// as a kill or a power cut there does; "--pause-after <n>" prints "paused"
// after it and waits for a line on stdin (another program acts between two
// steps).

#include "DownloadFolder.h"
#include "FolderRemoval.h"

#include <QCoreApplication>
#include <QFile>

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

namespace {

enum class Cut { None, Fail, Kill, Pause };

Cut gCut = Cut::None;
int gCutStep = 0;
bool gArmed = false;  // steps are counted only in what is tested
int gSteps = 0;

// Takes the step `call` (a call of the real function), counting it: at the
// chosen one, fails it (-1, errno EIO), ends the process before it, or
// waits for a line on stdin after it.
template <typename Call>
int Step(Call call)
{
    if (!gArmed || gCut == Cut::None || ++gSteps != gCutStep) return call();
    if (gCut == Cut::Fail) {
        errno = EIO;
        return -1;
    }
    if (gCut == Cut::Kill) std::raise(SIGKILL);
    const int result = call();
    const int error = errno;
    std::printf("paused\n");
    std::fflush(stdout);
    char line[16];
    if (!std::fgets(line, sizeof line, stdin)) std::clearerr(stdin);  // the test ended: go on
    errno = error;
    return result;
}

template <typename Function>
Function Real(const char* name)
{
    return reinterpret_cast<Function>(::dlsym(RTLD_NEXT, name));
}

}  // namespace

// These take the place of the C library's functions in this program.
extern "C" int unlinkat(int folder, const char* name, int flags) noexcept
{
    static const auto real = Real<int (*)(int, const char*, int)>("unlinkat");
    return Step([&] { return real(folder, name, flags); });
}

extern "C" int renameat2(int from, const char* name, int to, const char* newName, unsigned flags) noexcept
{
    static const auto real = Real<int (*)(int, const char*, int, const char*, unsigned)>("renameat2");
    return Step([&] { return real(from, name, to, newName, flags); });
}

extern "C" int linkat(int from, const char* name, int to, const char* newName, int flags) noexcept
{
    static const auto real = Real<int (*)(int, const char*, int, const char*, int)>("linkat");
    return Step([&] { return real(from, name, to, newName, flags); });
}

extern "C" int mkdirat(int folder, const char* name, mode_t mode) noexcept
{
    static const auto real = Real<int (*)(int, const char*, mode_t)>("mkdirat");
    return Step([&] { return real(folder, name, mode); });
}

int main(int argc, char** argv)
{
    if (argc == 5) {
        const std::string option = argv[1];
        gCut = option == "--fail-at"       ? Cut::Fail
               : option == "--kill-at"     ? Cut::Kill
               : option == "--pause-after" ? Cut::Pause
                                           : Cut::None;
        if (gCut == Cut::None) return 2;
        gCutStep = std::atoi(argv[2]);
        argc -= 2;
        argv += 2;
    }
    if (argc != 3) return 2;
    QCoreApplication application(argc, argv);
    if (std::strcmp(argv[1], "clean") == 0) {
        gArmed = true;
        const int removed = DownloadFolder::RemoveLeftovers(std::filesystem::path(argv[2]));
        gArmed = false;
        std::printf("%d\n", removed);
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
        gArmed = true;
        folder.reset();
        return 0;
    }
    if (std::strcmp(argv[1], "leave") != 0) return 2;
    gArmed = true;
    DownloadFolder folder(QString::fromLocal8Bit(argv[2]));
    gArmed = false;
    if (!folder.IsValid()) return 3;
    QFile archive(folder.FilePath(QStringLiteral("Corvalen-latest.tar.zst")));
    if (!archive.open(QIODevice::WriteOnly) || archive.write("archive") != 7) return 4;
    archive.close();
    std::printf("%s\n", QFile::encodeName(archive.fileName()).constData());
    std::fflush(stdout);
    std::raise(SIGKILL);
    return 5;
}
