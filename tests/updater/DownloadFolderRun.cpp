// The download folder as a run of the updater uses it, for the tests of its
// clean-up: "leave <root>" makes a folder in <root>, puts an archive in it,
// prints the archive's path and ends by SIGKILL, as a killed run does; "clean <root>"
// runs the start-up clean-up on <root> and prints how many it removed;
// "remove <path>" removes <path> as the updater removes its staging folder
// and prints "removed" or "kept"; "use <root>" makes a folder in <root>,
// mounts a tmpfs holding a file in it (run it in a mount namespace), lets
// the folder go and prints whether that file is "kept" or "gone".

#include "DownloadFolder.h"
#include "FolderRemoval.h"

#include <QCoreApplication>
#include <QFile>

#include <sys/mount.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

int main(int argc, char** argv)
{
    if (argc != 3) return 2;
    QCoreApplication application(argc, argv);
    if (std::strcmp(argv[1], "clean") == 0) {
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
