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

#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <system_error>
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
// The folder line of a marker written beside a folder about to be made.
constexpr std::string_view kBeingMade = "being made";

// What a marker says of its folder.
struct MarkerText {
    bool beingMade = false;    // written before the folder existed
    std::uint64_t folder = 0;  // else the folder's inode
    std::int64_t created = 0;  // seconds since 1970: right after the folder was made
};

// A marker's text: the process, the folder it marks (its inode, so that a
// copy of the folder is not taken for it, or kBeingMade) and the time.
std::string MarkerFileText(long pid, std::string_view folder)
{
    const auto now =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
    return fmt::format("{}pid {}\nfolder {}\ncreated {}\n", kMarkerTitle, pid, folder, now.count());
}

bool AllDigits(std::string_view text)
{
    return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

bool ProcessEnded(long pid) { return ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH; }

// The marker `name` in the folder open as `at`, when it is a file of this
// user on the mount of `home` (not a link) written by process `pid`: what
// it says of its folder.
std::optional<MarkerText> ReadMarker(int at, const char* name, const struct statx& home, long pid)
{
    struct statx info {};
    if (!Stat(at, name, info) || !S_ISREG(info.stx_mode) || info.stx_uid != ::geteuid() || !OnMountOf(info, home))
        return std::nullopt;
    const Descriptor marker(::openat(at, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (marker.Get() < 0) return std::nullopt;
    char text[256];
    const ssize_t size = ::read(marker.Get(), text, sizeof text);
    if (size <= 0 || static_cast<std::size_t>(size) == sizeof text) return std::nullopt;
    std::string_view content(text, static_cast<std::size_t>(size));
    const std::string head = fmt::format("{}pid {}\nfolder ", kMarkerTitle, pid);
    if (!content.starts_with(head) || !content.ends_with('\n')) return std::nullopt;
    content = content.substr(head.size(), content.size() - head.size() - 1);
    const std::size_t lineEnd = content.find('\n');
    if (lineEnd == std::string_view::npos) return std::nullopt;
    const std::string_view folder = content.substr(0, lineEnd);
    const std::string_view created = content.substr(lineEnd + 1);
    if (!created.starts_with("created ") || !AllDigits(created.substr(8))) return std::nullopt;
    MarkerText read;
    if (std::from_chars(created.data() + 8, created.data() + created.size(), read.created).ec != std::errc())
        return std::nullopt;
    if (folder == kBeingMade) {
        read.beingMade = true;
    } else if (!AllDigits(folder) ||
               std::from_chars(folder.data(), folder.data() + folder.size(), read.folder).ec != std::errc()) {
        return std::nullopt;
    }
    return read;
}

// Whether the folder open as `folder` (`home`) holds the marker of process
// `pid` written in that very folder.
bool HoldsMarkerOf(int folder, const struct statx& home, long pid)
{
    const auto marker = ReadMarker(folder, DownloadFolder::kMarkerName, home, pid);
    return marker && !marker->beingMade && marker->folder == home.stx_ino;
}

// Writes `text` as the new file `name` in the folder open as `at`, synced
// with its folder, never over anything there. Where the file system allows,
// the file is written unnamed and then named: it appears whole or not at
// all, whenever the process ends. 0, or the failure's errno (EEXIST: the
// name is taken).
int WriteMarkerFile(int at, const char* name, const std::string& text)
{
    const auto writeWhole = [&](int fd) {
        const ssize_t written = ::write(fd, text.data(), text.size());
        if (written >= 0 && written != static_cast<ssize_t>(text.size())) errno = EIO;  // a short write
        return written == static_cast<ssize_t>(text.size()) && ::fsync(fd) == 0;
    };
    {
        const Descriptor unnamed(::openat(at, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600));
        if (unnamed.Get() >= 0) {
            if (!writeWhole(unnamed.Get())) return errno;
            const std::string self = fmt::format("/proc/self/fd/{}", unnamed.Get());
            if (::linkat(AT_FDCWD, self.c_str(), at, name, AT_SYMLINK_FOLLOW) == 0) return ::fsync(at) == 0 ? 0 : errno;
            if (errno != ENOENT) return errno;  // ENOENT: no /proc to name it through
        } else if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
            return errno;
        }
    }
    const Descriptor named(::openat(at, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (named.Get() < 0) return errno;
    if (writeWhole(named.Get()) && ::fsync(at) == 0) return 0;
    const int error = errno;
    ::unlinkat(at, name, 0);
    return error;
}

// Writes the marker of process `pid` into the folder open as `folder`;
// false with `problem` set when it could not.
bool WriteMarker(int folder, long pid, std::string& problem)
{
    struct statx made {};
    if (!Stat(folder, "", made)) {
        problem = std::strerror(errno);
        return false;
    }
    const int error =
        WriteMarkerFile(folder, DownloadFolder::kMarkerName, MarkerFileText(pid, std::to_string(made.stx_ino)));
    if (error != 0) problem = std::strerror(error);
    return error == 0;
}

std::string RandomTemplate()
{
    std::string characters(kTemplateLength, 'X');
    for (char& c : characters)
        c = kTemplateAlphabet[QRandomGenerator::system()->bounded(static_cast<quint32>(kTemplateAlphabet.size()))];
    return characters;
}

// Makes a folder ".Corvalen-update-<pid>-XXXXXX" (owner-only) in the folder
// open as `root`, its name first reserved by the marker of a folder being
// made beside it (the name followed by kMarkerName): from its first moment
// the folder is marked, inside or beside, and a run ended at any step
// leaves nothing unmarked. The folder's name, or empty with `problem` set.
std::string MakeReservedFolder(int root, long pid, std::string& problem)
{
    const std::string reservationText = MarkerFileText(pid, kBeingMade);
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string name =
            fmt::format("{}{}{}-{}", DownloadFolder::kMakingMark, DownloadFolder::kPrefix, pid, RandomTemplate());
        const std::string reservation = name + DownloadFolder::kMarkerName;
        if (const int error = WriteMarkerFile(root, reservation.c_str(), reservationText); error != 0) {
            if (error == EEXIST) continue;
            problem = fmt::format("the marker beside it could not be written: {}", std::strerror(error));
            return {};
        }
        if (::mkdirat(root, name.c_str(), 0700) == 0) return name;
        const int error = errno;
        ::unlinkat(root, reservation.c_str(), 0);
        if (error == EEXIST) continue;
        problem = std::strerror(error);
        return {};
    }
    problem = "every name tried was taken";
    return {};
}

// Renames the folder `making` of the folder open as `root` (a name with
// DownloadFolder::kMakingMark in front) to its own name: the same without
// the mark, or, when that is taken, with other characters in place of the
// template's. Never replaces anything. The new name, or empty with
// `problem` set.
std::string GiveFinalName(int root, const std::string& making, std::string& problem)
{
    std::string name = making.substr(std::string_view(DownloadFolder::kMakingMark).size());
    for (int attempt = 0; attempt < 100; ++attempt) {
        if (attempt > 0) name.replace(name.size() - kTemplateLength, kTemplateLength, RandomTemplate());
        if (::renameat2(root, making.c_str(), root, name.c_str(), RENAME_NOREPLACE) == 0) return name;
        if (errno == EEXIST) continue;
        if (errno != EINVAL) break;
        // A file system without RENAME_NOREPLACE: an empty folder of our
        // own reserves the name, and the rename replaces just that.
        if (::mkdirat(root, name.c_str(), 0700) != 0) {
            if (errno == EEXIST) continue;
            break;
        }
        if (::renameat(root, making.c_str(), root, name.c_str()) == 0) return name;
        const int error = errno;
        ::unlinkat(root, name.c_str(), AT_REMOVEDIR);
        errno = error;
        break;
    }
    problem = fmt::format("it could not be renamed: {}", std::strerror(errno));
    return {};
}

// Removes a download folder: the folder `name` of the folder open as
// `parent`, open itself as `folder` (`path` names it in the messages).
// Everything in it goes first; then its marker moves beside it (`beside`:
// name + kMarkerName), the emptied folder goes, and the marker last. What
// stays of a removal cut short (a kill, an entry that would not go) is
// still marked, inside or beside, and so a leftover that a later start
// removes. Without `beside` (a folder being made, whose reservation marks
// it beside) the marker goes inside, before the folder. The one way every
// download folder goes: its own run's, a leftover, one whose making failed.
bool RemoveMarkedFolder(int parent, const std::string& name, int folder, const std::string& path, bool beside,
                        std::string& problem)
{
    const std::string aside = name + DownloadFolder::kMarkerName;
    return FolderRemoval::RemoveOpenFolder(parent, name.c_str(), folder, path, problem, DownloadFolder::kMarkerName,
                                           beside ? aside.c_str() : nullptr);
}

// RemoveMarkedFolder for this process's own folder at `path`, open as
// `folder` (-1: opened here): only that very folder, never another one
// put under its name. Nothing there is fine.
bool RemoveOwnFolder(const std::string& path, int folder, bool beside, std::string& problem)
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
    return RemoveMarkedFolder(parent.Get(), name, own, path, beside, problem);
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
    if (!RemoveMarkedFolder(rootFd, name, folder.Get(), path, true, problem)) {
        LOG_WARNING("Left the leftover download folder {} in place: {}", path, problem);
        return false;
    }
    LOG_INFO("Removed the leftover download folder {}", path);
    return true;
}

// Whether the folder open as `folder` holds nothing but, perhaps, a file
// of this user named `only` (nullptr: nothing at all).
bool HoldsAtMost(int folder, const char* only)
{
    const int own = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* listing = own >= 0 ? ::fdopendir(own) : nullptr;
    if (!listing) {
        if (own >= 0) ::close(own);
        return false;
    }
    bool holds = true;
    errno = 0;
    for (const dirent* entry = ::readdir(listing); holds && entry; errno = 0, entry = ::readdir(listing)) {
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        struct statx info {};
        holds = only && name == only && Stat(::dirfd(listing), only, info) && S_ISREG(info.stx_mode) &&
                info.stx_uid == ::geteuid();
    }
    if (errno != 0) holds = false;
    ::closedir(listing);
    return holds;
}

// Removes what the marker `name` beside a folder (the folder's name
// followed by kMarkerName) in `root` (open as `rootFd`, `rootInfo`) stands
// for, once its process has ended: the folder it marks while that is the
// very folder it names (its inode; for a folder being made, one of this
// user under that name holding nothing but, perhaps, its own marker), then
// the marker. A marker whose folder is gone, or is not that folder, goes
// alone; the folder then stays. Whether a folder was removed.
bool RemoveMarkedBeside(int rootFd, const struct statx& rootInfo, const std::filesystem::path& root,
                        const std::string& name)
{
    const std::string folderName = name.substr(0, name.size() - std::strlen(DownloadFolder::kMarkerName));
    const long pid = DownloadFolder::ProcessOfName(folderName);
    if (pid == 0 || !ProcessEnded(pid)) return false;
    const std::string markerPath = (root / name).string();
    const auto marker = ReadMarker(rootFd, name.c_str(), rootInfo, pid);
    if (!marker) {
        LOG_INFO("Left {} in place: it is no marker of the updater", markerPath);
        return false;
    }

    const std::string path = (root / folderName).string();
    bool removed = false;
    const Descriptor folder(::openat(rootFd, folderName.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct statx home {};
    if (folder.Get() < 0 ? (errno != ENOENT && errno != ENOTDIR && errno != ELOOP) : !Stat(folder.Get(), "", home)) {
        LOG_WARNING("Left {} and its marker in place: {}", path, std::strerror(errno));
        return false;
    }
    // The folder it names: made no later than its marker (a folder made
    // after its number was free again is another, where the kernel says
    // when a folder was made).
    const bool madeBefore = (home.stx_mask & STATX_BTIME) == 0 || home.stx_btime.tv_sec <= marker->created;
    const bool marked = folder.Get() >= 0 && S_ISDIR(home.stx_mode) && home.stx_uid == ::geteuid() &&
                        OnMountOf(home, rootInfo) &&
                        (marker->beingMade || (marker->folder == home.stx_ino && madeBefore));
    if (folder.Get() >= 0 && !marked) {
        LOG_INFO("Left {} in place: it is not the folder its marker {} names", path, markerPath);
    } else if (marked) {
        // A process of another namespace may hold it although its number is free here.
        if (::flock(folder.Get(), LOCK_EX | LOCK_NB) != 0) return false;
        std::string problem;
        if (marker->beingMade && !HoldsAtMost(folder.Get(), DownloadFolder::kMarkerName)) {
            LOG_INFO("Left {} in place: it holds more than a folder being made does", path);
        } else if (!FolderRemoval::RemoveOpenFolder(rootFd, folderName.c_str(), folder.Get(), path, problem)) {
            LOG_WARNING("Left the leftover download folder {} in place: {}", path, problem);
            return false;  // its marker stays with it
        } else {
            LOG_INFO("Removed the leftover download folder {}", path);
            removed = true;
        }
    }
    if (::unlinkat(rootFd, name.c_str(), 0) != 0 && errno != ENOENT)
        LOG_WARNING("Could not remove the download folder marker {}: {}", markerPath, std::strerror(errno));
    return removed;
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
    // Made under the name of a folder being made, reserved by a marker
    // beside it, locked and marked inside, then renamed: under its own name
    // it never lacks its marker.
    const std::string rootPath = QFile::encodeName(root).toStdString();
    const Descriptor rootFd(::open(rootPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    std::string problem = rootFd.Get() < 0 ? std::strerror(errno) : "";
    const std::string making =
        rootFd.Get() < 0 ? std::string() : MakeReservedFolder(rootFd.Get(), static_cast<long>(pid), problem);
    if (making.empty()) {
        LOG_ERROR("Could not make a download folder in {}: {}", rootPath, problem);
        return;
    }
    const std::string reservation = making + kMarkerName;
    const std::string makingPath = fmt::format("{}/{}", rootPath, making);
    const int folderFd = ::openat(rootFd.Get(), making.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    // The kernel hands out no descriptor with the folder it makes: the one
    // opened by its name is taken for it only while it is a folder of this
    // user on the root's mount holding nothing, never one another program
    // put under the name meanwhile. From then on each step is taken only
    // while the name still is that very folder's (`held`).
    struct statx held {};
    struct statx rootInfo {};
    const bool opened = folderFd >= 0 && Stat(folderFd, "", held) && Stat(rootFd.Get(), "", rootInfo) &&
                        S_ISDIR(held.stx_mode) && held.stx_uid == ::geteuid() && OnMountOf(held, rootInfo) &&
                        HoldsAtMost(folderFd, nullptr);
    const auto stillHeld = [&](const std::string& name) {
        struct statx named {};
        return Stat(rootFd.Get(), name.c_str(), named) && named.stx_ino == held.stx_ino &&
               named.stx_dev_major == held.stx_dev_major && named.stx_dev_minor == held.stx_dev_minor;
    };
    const std::string replaced = "another folder was put under its name";
    // The lock, held until the object goes or the process ends however it
    // ends, before the marker makes the folder look like a leftover.
    if (opened && ::flock(folderFd, LOCK_EX | LOCK_NB) == 0) lock_ = folderFd;
    if (opened && lock_ < 0) LOG_WARNING("Could not lock the download folder {}", makingPath);
    std::string made;
    if (folderFd < 0)
        problem = fmt::format("it could not be opened: {}", std::strerror(errno));
    else if (!opened)
        problem = replaced;
    else if (!WriteMarker(folderFd, static_cast<long>(pid), problem))
        problem = "its marker could not be written: " + problem;
    else if (!stillHeld(making))
        problem = replaced;
    else if (made = GiveFinalName(rootFd.Get(), making, problem); !made.empty() && !stillHeld(made)) {
        // Another folder slipped in as it was renamed: it stays where it now is.
        problem = replaced;
        made.clear();
    }
    if (made.empty()) {
        // Nothing goes in unmarked: the folder goes again, the download does
        // not start. Its reservation marks it until it is gone. A folder
        // another program put under the name is no folder of this run's: it
        // stays, and nothing of the updater's marks it (this run's folder,
        // wherever it was moved, holds its own marker).
        LOG_ERROR("Could not make the download folder {}: {}", makingPath, problem);
        const bool ours = opened && stillHeld(making);
        if (ours && !RemoveOwnFolder(makingPath, folderFd, false, problem))
            LOG_WARNING("Left the unfinished download folder {} in place: {}", makingPath, problem);
        else if (::unlinkat(rootFd.Get(), reservation.c_str(), 0) != 0 && errno != ENOENT)
            LOG_WARNING("Could not remove the download folder marker {}/{}: {}", rootPath, reservation,
                        std::strerror(errno));
        if (folderFd >= 0) ::close(folderFd);
        lock_ = -1;
        return;
    }
    // Under its own name the folder holds its marker: the reservation is
    // done with (one left behind goes at the next start).
    if (::unlinkat(rootFd.Get(), reservation.c_str(), 0) != 0)
        LOG_WARNING("Could not remove the download folder marker {}/{}: {}", rootPath, reservation,
                    std::strerror(errno));
    if (!stillHeld(made)) {
        // Moved away at the last step: the download goes into no folder of
        // another program's. This run's folder, marked, is a leftover.
        LOG_ERROR("Could not make the download folder {}/{}: {}", rootPath, made, replaced);
        ::close(folderFd);
        lock_ = -1;
        return;
    }
    if (lock_ != folderFd) ::close(folderFd);
    made = fmt::format("{}/{}", rootPath, made);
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
    if (!RemoveOwnFolder(QFile::encodeName(path_).toStdString(), lock_, true, problem))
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
    struct statx rootInfo {};
    if (!listing || !Stat(rootFd, "", rootInfo)) {
        if (listing)
            ::closedir(listing);
        else if (rootFd >= 0)
            ::close(rootFd);
        return 0;
    }
    // The names first: removing entries while reading the folder may skip some.
    std::vector<std::string> folders;
    std::vector<std::string> markers;
    const std::string_view suffix = kMarkerName;
    while (const dirent* entry = ::readdir(listing)) {
        const std::string_view name = entry->d_name;
        if (ProcessOfName(name) != 0)
            folders.emplace_back(name);
        else if (name.ends_with(suffix) && ProcessOfName(name.substr(0, name.size() - suffix.size())) != 0)
            markers.emplace_back(name);
    }
    // The markers beside folders first: one of them may mark a folder whose
    // own marker has moved out to it.
    for (const std::string& name : markers)
        if (RemoveMarkedBeside(::dirfd(listing), rootInfo, root, name)) ++removed;
    for (const std::string& name : folders)
        if (RemoveLeftover(::dirfd(listing), root, name)) ++removed;
    ::closedir(listing);
#endif
    return removed;
}
