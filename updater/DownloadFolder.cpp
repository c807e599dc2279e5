#include "DownloadFolder.h"

#include "FolderRemoval.h"
#include "FsPath.h"
#include "Logger.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <fmt/format.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#ifndef Q_OS_WIN
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#endif

namespace {

// The characters mkdtemp (and QTemporaryDir) put in place of "XXXXXX".
constexpr std::string_view kTemplateAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr std::size_t kTemplateLength = 6;

#ifndef Q_OS_WIN
using FolderRemoval::Descriptor;
using FolderRemoval::OnMountOf;
using FolderRemoval::Stat;

constexpr std::string_view kMarkerTitle = "Corvalen-Updater download folder\n";

// The marker's text up to its time of making: the process, and the folder
// it was written in (its inode), so that a copy of the folder is not taken
// for it.
std::string MarkerHead(long pid, std::uint64_t folder)
{
    return fmt::format("{}pid {}\nfolder {}\ncreated ", kMarkerTitle, pid, folder);
}

bool ProcessEnded(long pid) { return ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH; }

// Whether the folder open as `folder` (`home`) holds the marker of process
// `pid` written in that very folder: a file of this user on the folder's
// mount, not a link.
bool HoldsMarkerOf(int folder, const struct statx& home, long pid)
{
    struct statx info {};
    if (!Stat(folder, DownloadFolder::kMarkerName, info) || !S_ISREG(info.stx_mode) || info.stx_uid != ::geteuid() ||
        !OnMountOf(info, home))
        return false;
    const Descriptor marker(
        ::openat(folder, DownloadFolder::kMarkerName, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (marker.Get() < 0) return false;
    char text[256];
    const ssize_t size = ::read(marker.Get(), text, sizeof text);
    if (size <= 0 || static_cast<std::size_t>(size) == sizeof text) return false;
    const std::string_view content(text, static_cast<std::size_t>(size));
    const std::string head = MarkerHead(pid, home.stx_ino);
    if (!content.starts_with(head) || !content.ends_with('\n')) return false;
    const std::string_view created = content.substr(head.size(), content.size() - head.size() - 1);
    return !created.empty() && created.find_first_not_of("0123456789") == std::string_view::npos;
}

// Writes the marker of process `pid` into the folder open as `folder` and
// syncs it and the folder; false with `problem` set when it could not.
bool WriteMarker(int folder, long pid, std::string& problem)
{
    struct statx made {};
    if (!Stat(folder, "", made)) {
        problem = std::strerror(errno);
        return false;
    }
    const auto now =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
    const std::string text = fmt::format("{}{}\n", MarkerHead(pid, made.stx_ino), now.count());
    const Descriptor marker(
        ::openat(folder, DownloadFolder::kMarkerName, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    const bool written = marker.Get() >= 0 &&
                         ::write(marker.Get(), text.data(), text.size()) == static_cast<ssize_t>(text.size()) &&
                         ::fsync(marker.Get()) == 0 && ::fsync(folder) == 0;
    if (!written) problem = std::strerror(errno);
    return written;
}

// Renames the folder `making` (a name with DownloadFolder::kMakingMark in
// front) to its own name: the same without the mark, or, when that is
// taken, with other characters in place of the template's. Never replaces
// anything. The new path, or empty with `problem` set.
std::string GiveFinalName(const std::string& making, std::string& problem)
{
    const std::size_t slash = making.rfind('/');
    const std::string folder = making.substr(0, slash + 1);
    std::string name = making.substr(slash + 1 + std::string_view(DownloadFolder::kMakingMark).size());
    for (int attempt = 0; attempt < 100; ++attempt) {
        if (attempt > 0) {
            for (std::size_t i = name.size() - kTemplateLength; i < name.size(); ++i)
                name[i] = kTemplateAlphabet[QRandomGenerator::system()->bounded(
                    static_cast<quint32>(kTemplateAlphabet.size()))];
        }
        const std::string path = folder + name;
        if (::renameat2(AT_FDCWD, making.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) == 0) return path;
        if (errno == EEXIST) continue;
        if (errno != EINVAL) break;
        // A file system without RENAME_NOREPLACE: an empty folder of our
        // own reserves the name, and the rename replaces just that.
        if (::mkdir(path.c_str(), 0700) != 0) {
            if (errno == EEXIST) continue;
            break;
        }
        if (::rename(making.c_str(), path.c_str()) == 0) return path;
        const int error = errno;
        ::rmdir(path.c_str());
        errno = error;
        break;
    }
    problem = fmt::format("it could not be renamed: {}", std::strerror(errno));
    return {};
}

// Removes a download folder: the folder `name` of the folder open as
// `parent`, open itself as `folder` (`path` names it in the messages).
// Everything in it goes first, then its marker, then the folder: what stays
// of a removal cut short (a kill, an entry that would not go) still holds
// the marker and so stays a leftover that a later start removes. The one
// way every download folder goes: its own run's, a leftover, one whose
// making failed.
bool RemoveMarkedFolder(int parent, const char* name, int folder, const std::string& path, std::string& problem)
{
    return FolderRemoval::RemoveOpenFolder(parent, name, folder, path, problem, DownloadFolder::kMarkerName);
}

// RemoveMarkedFolder for this process's own folder at `path`, open as
// `folder` (-1: opened here): only that very folder, never another one
// put under its name. Nothing there is fine.
bool RemoveOwnFolder(const std::string& path, int folder, std::string& problem)
{
    const std::filesystem::path at(path);
    const std::string name = at.filename().string();
    const Descriptor parent(::open(at.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    struct statx named {};
    if (parent.Get() < 0 || !Stat(parent.Get(), name.c_str(), named)) {
        if (errno == ENOENT) return true;
        problem = fmt::format("{} could not be read: {}", path, std::strerror(errno));
        return false;
    }
    const Descriptor opened(
        folder >= 0 ? -1 : ::openat(parent.Get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    const int own = folder >= 0 ? folder : opened.Get();
    struct statx held {};
    if (own < 0 || !Stat(own, "", held) || held.stx_ino != named.stx_ino || held.stx_dev_major != named.stx_dev_major ||
        held.stx_dev_minor != named.stx_dev_minor) {
        problem = fmt::format("{} is no longer the folder this run made", path);
        return false;
    }
    return RemoveMarkedFolder(parent.Get(), name.c_str(), own, path, problem);
}

// Removes "<root>/<name>" (the folder `root` open as `rootFd`) when it is a
// leftover as RemoveLeftovers describes; whether it did.
bool RemoveLeftover(int rootFd, const std::filesystem::path& root, const std::string& name)
{
    const long pid = DownloadFolder::ProcessOfName(name);
    if (pid == 0 || !ProcessEnded(pid)) return false;
    const std::string path = (root / name).string();

    // The folder itself, never what a link of that name points at.
    const Descriptor folder(::openat(rootFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct statx home {};
    if (folder.Get() < 0 || !Stat(folder.Get(), "", home) || !S_ISDIR(home.stx_mode) || home.stx_uid != ::geteuid())
        return false;
    // A process of another namespace may hold it although its number is free here.
    if (::flock(folder.Get(), LOCK_EX | LOCK_NB) != 0) return false;
    if (!HoldsMarkerOf(folder.Get(), home, pid)) {
        LOG_INFO("Left {} in place: it holds no marker of the updater", path);
        return false;
    }

    std::string problem;
    if (!RemoveMarkedFolder(rootFd, name.c_str(), folder.Get(), path, problem)) {
        LOG_WARNING("Left the leftover download folder {} in place: {}", path, problem);
        return false;
    }
    LOG_INFO("Removed the leftover download folder {}", path);
    return true;
}
#endif

}  // namespace

DownloadFolder::DownloadFolder(const QString& root)
{
    if (root.isEmpty()) return;
    const qint64 pid = QCoreApplication::applicationPid();
#ifdef Q_OS_WIN
    QTemporaryDir dir(QStringLiteral("%1/%2%3-XXXXXX").arg(root, QLatin1String(kPrefix)).arg(pid));
    if (!dir.isValid()) return;
    dir.setAutoRemove(false);  // the destructor removes it
    path_ = dir.path();
#else
    // Made under the name of a folder being made, locked and marked there,
    // then renamed: under its own name it never lacks its marker.
    std::string making =
        fmt::format("{}/{}{}{}-XXXXXX", QFile::encodeName(root).constData(), kMakingMark, kPrefix, pid);
    if (!::mkdtemp(making.data())) {  // owner-only
        LOG_ERROR("Could not make a download folder in {}: {}", root.toStdString(), std::strerror(errno));
        return;
    }
    const int folderFd = ::open(making.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    // The lock, held until the object goes or the process ends however it
    // ends, before the marker makes the folder look like a leftover.
    if (folderFd >= 0 && ::flock(folderFd, LOCK_EX | LOCK_NB) == 0) lock_ = folderFd;
    if (lock_ < 0) LOG_WARNING("Could not lock the download folder {}", making);
    std::string problem;
    std::string made;
    if (folderFd < 0)
        problem = fmt::format("it could not be opened: {}", std::strerror(errno));
    else if (!WriteMarker(folderFd, static_cast<long>(pid), problem))
        problem = "its marker could not be written: " + problem;
    else
        made = GiveFinalName(making, problem);
    if (made.empty()) {
        // Nothing goes in unmarked: the folder goes again, the download does not start.
        LOG_ERROR("Could not make the download folder {}: {}", making, problem);
        if (!RemoveOwnFolder(making, folderFd, problem))
            LOG_WARNING("Left the unfinished download folder {} in place: {}", making, problem);
        if (folderFd >= 0) ::close(folderFd);
        lock_ = -1;
        return;
    }
    if (lock_ != folderFd) ::close(folderFd);
    path_ = QFile::decodeName(QByteArray::fromStdString(made));
#endif
}

DownloadFolder::~DownloadFolder()
{
    if (!IsValid()) return;
    // The folder goes first, then the lock.
    std::string problem;
#ifdef Q_OS_WIN
    if (!FolderRemoval::RemoveTree(ToFsPath(path_), problem))
        LOG_WARNING("Left the download folder {} in place: {}", path_.toStdString(), problem);
#else
    if (!RemoveOwnFolder(QFile::encodeName(path_).toStdString(), lock_, problem))
        LOG_WARNING("Left the download folder {} in place: {}", path_.toStdString(), problem);
    if (lock_ >= 0) ::close(lock_);
#endif
}

bool DownloadFolder::IsValid() const { return !path_.isEmpty(); }

QString DownloadFolder::FilePath(const QString& name) const
{
    return IsValid() ? QDir(path_).filePath(name) : QString();
}

long DownloadFolder::ProcessOfName(std::string_view name)
{
    if (name.starts_with(kMakingMark)) name.remove_prefix(std::string_view(kMakingMark).size());
    if (!name.starts_with(kPrefix)) return 0;
    name.remove_prefix(std::string_view(kPrefix).size());
    const auto dash = name.find('-');
    if (dash == std::string_view::npos || name.size() != dash + 1 + kTemplateLength) return 0;
    const std::string_view digits = name.substr(0, dash);
    if (digits.empty() || digits.size() > 9 || digits.front() == '0' ||
        digits.find_first_not_of("0123456789") != std::string_view::npos)
        return 0;
    if (name.substr(dash + 1).find_first_not_of(kTemplateAlphabet) != std::string_view::npos) return 0;
    return std::stol(std::string(digits));
}

int DownloadFolder::RemoveLeftovers(const std::filesystem::path& root)
{
    int removed = 0;
#ifndef Q_OS_WIN
    const int rootFd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* listing = rootFd >= 0 ? ::fdopendir(rootFd) : nullptr;
    if (!listing) {
        if (rootFd >= 0) ::close(rootFd);
        return 0;
    }
    // The names first: removing entries while reading the folder may skip some.
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(listing))
        if (ProcessOfName(entry->d_name) != 0) names.emplace_back(entry->d_name);
    for (const std::string& name : names)
        if (RemoveLeftover(::dirfd(listing), root, name)) ++removed;
    ::closedir(listing);
#endif
    return removed;
}
