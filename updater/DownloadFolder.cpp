#include "DownloadFolder.h"

#include "Logger.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include <chrono>
#include <string>
#include <string_view>
#include <system_error>

#ifndef Q_OS_WIN
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#endif

namespace {

// A folder of earlier builds ("Corvalen-update-XXXXXX", no process in its
// name) is older than any download of theirs still in use: they unpacked
// it at once.
constexpr auto kNamelessAge = std::chrono::hours(1);

#ifndef Q_OS_WIN
// The process named by a folder "Corvalen-update-<pid>-XXXXXX"; 0 for a
// folder of an earlier build, -1 for a name of neither form.
long ProcessOf(std::string_view name)
{
    std::string_view rest = name.substr(std::string_view(DownloadFolder::kPrefix).size());
    const auto dash = rest.find('-');
    if (dash == std::string_view::npos) return rest.size() == 6 ? 0 : -1;
    const std::string_view digits = rest.substr(0, dash);
    if (digits.empty() || digits.size() > 9 || digits.find_first_not_of("0123456789") != std::string_view::npos)
        return -1;
    const long pid = std::stol(std::string(digits));
    return pid > 0 ? pid : -1;
}

bool ProcessEnded(long pid) { return ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH; }
#endif

}  // namespace

DownloadFolder::DownloadFolder(const QString& root)
{
    if (root.isEmpty()) return;
    dir_ = std::make_unique<QTemporaryDir>(
        QStringLiteral("%1/%2%3-XXXXXX").arg(root, QLatin1String(kPrefix)).arg(QCoreApplication::applicationPid()));
    if (!dir_->isValid()) return;
#ifndef Q_OS_WIN
    // Held until the object goes, or the process ends however it ends.
    lock_ = ::open(QFile::encodeName(dir_->path()).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (lock_ >= 0 && ::flock(lock_, LOCK_EX | LOCK_NB) != 0) {
        ::close(lock_);
        lock_ = -1;
    }
    if (lock_ < 0) LOG_WARNING("Could not lock the download folder {}", dir_->path().toStdString());
#endif
}

DownloadFolder::~DownloadFolder()
{
    dir_.reset();  // removes the folder first, then lets go of it
#ifndef Q_OS_WIN
    if (lock_ >= 0) ::close(lock_);
#endif
}

bool DownloadFolder::IsValid() const { return dir_ && dir_->isValid(); }

QString DownloadFolder::FilePath(const QString& name) const { return IsValid() ? dir_->filePath(name) : QString(); }

int DownloadFolder::RemoveLeftovers(const std::filesystem::path& root)
{
    int removed = 0;
#ifndef Q_OS_WIN
    std::error_code ec;
    for (std::filesystem::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
        const std::filesystem::path path = it->path();
        const std::string name = path.filename().string();
        if (!name.starts_with(kPrefix)) continue;
        const long pid = ProcessOf(name);
        if (pid < 0 || (pid > 0 && !ProcessEnded(pid))) continue;

        // The folder itself, never what a link of that name points at.
        const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) continue;
        struct stat info {};
        const bool ours = ::fstat(fd, &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::geteuid();
        const bool oldEnough =
            pid > 0 ||
            std::chrono::system_clock::now() - std::chrono::system_clock::from_time_t(info.st_mtime) > kNamelessAge;
        // A process of another namespace may hold it although its number is free here.
        if (ours && oldEnough && ::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            std::error_code removeError;
            std::filesystem::remove_all(path, removeError);  // links inside are removed, not followed
            if (removeError)
                LOG_WARNING("Could not remove the leftover download folder {}: {}", path.string(),
                            removeError.message());
            else {
                LOG_INFO("Removed the leftover download folder {}", path.string());
                ++removed;
            }
        }
        ::close(fd);
    }
#endif
    return removed;
}
