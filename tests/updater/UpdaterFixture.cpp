#include "UpdaterFixture.h"

#include "DownloadFolder.h"
#include "Endpoints.h"
#include "TrustedSslConfiguration.h"

#include <QDir>
#include <QGuiApplication>
#include <QNetworkReply>
#include <QProcess>
#include <QTest>
#include <QTimer>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <memory>

namespace fs = std::filesystem;

namespace {

class QtEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        static int argc = 1;
        static char name[] = "updater_tests";
        static char* argv[] = {name, nullptr};
        if (!QCoreApplication::instance()) app_ = std::make_unique<QGuiApplication>(argc, argv);
        TrustedSslConfiguration::InstallAsDefault();
    }
    // Deleted after the last test, so a leak checker sees no lost application.
    void TearDown() override { app_.reset(); }

private:
    std::unique_ptr<QGuiApplication> app_;
};
[[maybe_unused]] auto* const kQt = ::testing::AddGlobalTestEnvironment(new QtEnvironment);

}  // namespace

void UpdaterTest::SetUp()
{
    char pattern[] = "/tmp/corvalen-updater-XXXXXX";
    scratch_ = ::mkdtemp(pattern);
    root_ = fs::canonical(scratch_);
    install_ = root_ / "home" / "install";
    fs::create_directories(install_);
    previousDir_ = QDir::currentPath();
    QDir::setCurrent(QString::fromStdString(install_.string()));
    UseHosts(RefusingHost(), RefusingHost());
}

void UpdaterTest::TearDown()
{
    updater_.reset();
    QDir::setCurrent(previousDir_);
    std::error_code ec;
    fs::remove_all(scratch_, ec);
}

void UpdaterTest::MakeUpdater(std::chrono::milliseconds downloadStallLimit)
{
    updater_ = std::make_unique<Updater>(nullptr, downloadStallLimit);
    QObject::connect(updater_.get(), &Updater::StatusMessageChanged,
                     [this] { statuses_.push_back(updater_->statusMessage().toStdString()); });
    QObject::connect(updater_.get(), &Updater::ErrorOccurred, [this](const QString&) { ++errors_; });
}

void UpdaterTest::UseHosts(const std::string& primary, const std::string& backup)
{
    Endpoints::Get().Set("updatePrimaryHost", primary);
    Endpoints::Get().Set("updateBackupHost", backup);
}

std::string UpdaterTest::RefusingHost() { return "127.0.0.1:" + std::to_string(RefusingLoopbackPort()); }

fs::path UpdaterTest::Served(const std::string& host) const
{
    const fs::path dir = root_ / "served" / host;
    fs::create_directories(dir);
    return dir;
}

nlohmann::json UpdaterTest::Release(const std::string& version, const std::string& sha256, nlohmann::json url,
                                    nlohmann::json changes)
{
    return {{"version", version}, {"sha256", sha256}, {"url", std::move(url)}, {"changes", std::move(changes)}};
}

bool UpdaterTest::WaitUntilIdle()
{
    return PumpEventsUntil([&] { return updater_->findChildren<QNetworkReply*>().isEmpty(); }, kProgramPatience) &&
           PumpPostedEvents();
}

void UpdaterTest::CheckAndWait(const std::string& finalStatusPrefix)
{
    updater_->CheckForUpdates();
    EXPECT_TRUE(PumpEventsUntil([&] { return StartsWith(updater_->statusMessage().toStdString(), finalStatusPrefix); },
                                kProgramPatience))
        << "last status: " << updater_->statusMessage().toStdString();
}

bool UpdaterTest::QuitsTheLoop(const std::function<void()>& action)
{
    // A marker queued behind the action, and so behind a quit it posted,
    // ends the loop when the action did not. One left queued after the loop
    // ended does nothing.
    const auto markerQuit = std::make_shared<bool>(false);
    const auto over = std::make_shared<bool>(false);
    QTimer::singleShot(0, [&action, markerQuit, over] {
        action();
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [markerQuit, over] {
                if (*over) return;
                *markerQuit = true;
                QCoreApplication::quit();
            },
            Qt::QueuedConnection);
    });
    QCoreApplication::exec();
    *over = true;
    return !*markerQuit;
}

std::map<std::string, std::string> UpdaterTest::Snapshot() const { return Listing(install_); }

std::map<std::string, std::string> UpdaterTest::Listing(const fs::path& dir, const fs::path& skip)
{
    std::map<std::string, std::string> listing;
    if (!fs::exists(fs::symlink_status(dir))) return listing;
    for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator(); ++it) {
        const fs::path& path = it->path();
        if (!skip.empty() && path == skip) {
            it.disable_recursion_pending();
            continue;
        }
        if (StartsWith(path.filename().string(), "requests-")) continue;
        const fs::file_status status = it->symlink_status();
        std::string& value = listing[path.lexically_relative(dir).string()];
        if (fs::is_symlink(status))
            value = "-> " + fs::read_symlink(path).string();
        else if (fs::is_directory(status))
            value = "<folder>";
        else
            value = HashOf(path);
    }
    return listing;
}

bool StartsWith(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }

fs::path KilledRunFolder(const fs::path& root)
{
    QProcess run;
    run.start(QStringLiteral(DOWNLOAD_FOLDER_RUN), {QStringLiteral("leave"), QString::fromStdString(root.string())});
    EXPECT_TRUE(run.waitForFinished(kProgramPatienceMs));
    EXPECT_EQ(run.exitStatus(), QProcess::CrashExit) << run.readAllStandardError().toStdString();
    const fs::path archive(run.readAllStandardOutput().trimmed().toStdString());
    EXPECT_EQ(ReadFile(archive), "archive");
    return archive.parent_path();
}

bool NoRunFolderIn(const fs::path& dir)
{
    const std::string_view marker = DownloadFolder::kMarkerName;
    for (const auto& entry : fs::directory_iterator(dir)) {
        std::string_view name = entry.path().filename().native();
        if (name.ends_with(marker)) name.remove_suffix(marker.size());
        if (DownloadFolder::ProcessOfName(name) != 0) return false;
    }
    return true;
}

void RunTool(const fs::path& dir, const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.setWorkingDirectory(QString::fromStdString(dir.string()));
    process.start(program, arguments);
    ASSERT_TRUE(process.waitForFinished(kProgramPatienceMs)) << program.toStdString();
    ASSERT_EQ(process.exitCode(), 0) << program.toStdString() << ": " << process.readAllStandardError().toStdString();
}

bool MountNamespaceWorks(const fs::path& at)
{
    QProcess probe;
    probe.start(QStringLiteral("unshare"), {QStringLiteral("--mount"), QStringLiteral("--map-root-user"),
                                            QStringLiteral("mount"), QStringLiteral("-t"), QStringLiteral("tmpfs"),
                                            QStringLiteral("tmpfs"), QString::fromStdString(at.string())});
    return probe.waitForFinished(kProgramPatienceMs) && probe.exitStatus() == QProcess::NormalExit &&
           probe.exitCode() == 0;
}

Unremovable::Unremovable(fs::path path) : path_(std::move(path))
{
    immutable_ = SetImmutable(true);
    if (immutable_ || ::geteuid() == 0) return;
    fs::permissions(path_.parent_path(), fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
    readOnlyFolder_ = true;
}

Unremovable::~Unremovable()
{
    if (immutable_) SetImmutable(false);
    if (readOnlyFolder_) fs::permissions(path_.parent_path(), fs::perms::owner_write, fs::perm_options::add);
}

bool Unremovable::SetImmutable(bool on) const
{
    const int fd = ::open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    int flags = 0;
    bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (done) {
        flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
        done = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    ::close(fd);
    return done;
}
