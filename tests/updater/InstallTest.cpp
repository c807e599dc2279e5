#include "LogCapture.h"
#include "UpdaterFixture.h"

#include <QDir>
#include <QFile>
#include <QTest>

#include <sys/resource.h>

#include <algorithm>
#include <csignal>
#include <random>

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

class Install : public UpdaterTest {
protected:
    void SetUp() override
    {
        UpdaterTest::SetUp();
        InstallRelease1();
        // Release 2.0 as its archives are made from.
        release_ = root_ / "release";
        WriteMarkerProgram(release_ / kGui, "new-gui-started", "release 2.0");
        WriteFile(release_ / "data" / "readme.txt", "v2\n");
        WriteFile(release_ / "data" / "added.txt", "new in 2.0\n");
        server_ = std::make_unique<ReleaseServer>(Served("hosting"));
        UseHosts(server_->HostPort(), RefusingHost());
    }

    // The installation of release 1.0, plus a file of the user's.
    void InstallRelease1() const
    {
        // The folder itself stays: it is the working directory.
        for (const auto& entry : fs::directory_iterator(install_)) fs::remove_all(entry.path());
        WriteMarkerProgram(install_ / kGui, "old-gui-started", "release 1.0");
        WriteFile(install_ / "data" / "readme.txt", "v1\n");
        WriteFile(install_ / "user-notes.txt", "mine\n");
    }

    // Publishes release 2.0 (its main program hashing to `latest`) with the
    // archive at `archivePath` on the hosting, and release 1.0 as installed.
    void Publish(const std::string& archivePath, const std::string& latest)
    {
        WriteFile(Served("hosting") / "version.json",
                  json::array({Release("2.0", latest, server_->Origin() + archivePath),
                               Release("1.0", HashOf(install_ / kGui), server_->Origin() + "/old.tar.gz")})
                      .dump());
    }

    // Everything around the installation: the scratch folder with the
    // installation's parent and all they hold, the installation excluded.
    std::map<std::string, std::string> Surroundings() const { return Listing(root_, install_); }

    // Puts back the installation's parent folder (an escaping update may
    // have removed it, working directory included): release 1.0 with the
    // user's file, and neighbours beside the installation.
    void ResetHome()
    {
        const fs::path home = install_.parent_path();
        fs::remove_all(home);
        fs::create_directories(install_);
        QDir::setCurrent(QString::fromStdString(install_.string()));
        InstallRelease1();
        WriteFile(home / "neighbour.txt", "next door\n");
        WriteFile(home / "neighbour-dir" / "keep.txt", "keep\n");
    }

    // Installs the published release; true when the update ended.
    bool RunUpdate()
    {
        MakeUpdater();
        CheckAndWait("发现新版本");
        updater_->StartUpdate();
        return PumpEventsUntil(
            [&] { return !updater_->isDownloading() && updater_->statusMessage() != "正在下载更新..."; },
            kProgramPatience);
    }

    fs::path release_;
    std::unique_ptr<ReleaseServer> server_;
};

TEST_F(Install, GoodUpdateReplacesFilesAndStartsNewMainProgram)
{
    struct Case {
        const char* name;
        QString archive;
        QString tool;
        QStringList arguments;  // run in the release folder
    } cases[] = {
        {"tar with zstd", "pkg.tar.zst", "tar", {"--zstd", "-cf", "ARCHIVE", "."}},
        {"tar with gzip", "pkg.tar.gz", "tar", {"-czf", "ARCHIVE", "Corvalen-gui", "data"}},
        {"zip", "pkg.zip", "zip", {"-qr", "ARCHIVE", "."}},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        InstallRelease1();
        const fs::path archive = Served("hosting") / c.archive.toStdString();
        c.arguments.replaceInStrings("ARCHIVE", QString::fromStdString(archive.string()));
        RunTool(release_, c.tool, c.arguments);
        Publish("/" + c.archive.toStdString(), HashOf(release_ / kGui));
        MakeUpdater();
        CheckAndWait("发现新版本");
        ASSERT_TRUE(updater_->canLaunchGui());  // 1.0 is a released build

        std::vector<double> progress;
        int completed = 0;
        QObject::connect(updater_.get(), &Updater::ProgressChanged, [&] { progress.push_back(updater_->progress()); });
        QObject::connect(updater_.get(), &Updater::UpdateComplete, [&] { ++completed; });
        statuses_.clear();
        updater_->StartUpdate();
        EXPECT_TRUE(updater_->isDownloading());
        EXPECT_FALSE(updater_->canLaunchGui());
        ASSERT_TRUE(
            PumpEventsUntil([&] { return !updater_->isDownloading() && statuses_.size() >= 3; }, kProgramPatience));

        EXPECT_EQ(statuses_, (std::vector<std::string>{"正在下载更新...", "正在解压更新...", "更新完成"}));
        EXPECT_EQ(completed, 1);
        ASSERT_FALSE(progress.empty());
        EXPECT_DOUBLE_EQ(progress.back(), 1.0);
        EXPECT_FALSE(updater_->updateAvailable());
        EXPECT_EQ(ReadFile(install_ / kGui), ReadFile(release_ / kGui));
        EXPECT_TRUE((fs::status(install_ / kGui).permissions() & fs::perms::owner_exec) != fs::perms::none);
        EXPECT_EQ(ReadFile(install_ / "data" / "readme.txt"), "v2\n");
        EXPECT_EQ(ReadFile(install_ / "data" / "added.txt"), "new in 2.0\n");
        EXPECT_EQ(ReadFile(install_ / "user-notes.txt"), "mine\n");
        EXPECT_TRUE(NoRunFolderIn(install_));
        EXPECT_TRUE(updater_->canLaunchGui());

        // The launch button starts the new build and ends the updater.
        EXPECT_TRUE(QuitsTheLoop([&] { updater_->LaunchGuiApp(); }));
        EXPECT_TRUE(WaitForMarkerProgram(install_, "new-gui-started"));
        EXPECT_EQ(ReadFile(install_ / "new-gui-started"), install_.string() + "\n");
    }
}

TEST_F(Install, HostileArchiveChangesNothingAroundTheInstallation)
{
    ResetHome();
    const fs::path outside = install_.parent_path() / "outside";
    WriteFile(outside / "victim.txt", "untouched\n");
    const fs::path archive = Served("hosting") / "hostile.tar.gz";
    RunTool(
        root_, "/usr/bin/python3",
        {QStringLiteral(CORVALEN_TEST_SOURCE_DIR "/make_hostile_archive.py"), QString::fromStdString(archive.string()),
         QString::fromStdString((release_ / kGui).string()), QString::fromStdString(outside.string())});
    Publish("/hostile.tar.gz", HashOf(release_ / kGui));
    const auto before = Surroundings();

    LogCapture log;
    ASSERT_TRUE(RunUpdate());
    // The refused entries are skipped; the rest of the release is installed.
    EXPECT_EQ(updater_->statusMessage(), QStringLiteral("更新完成"));
    EXPECT_EQ(ReadFile(install_ / kGui), ReadFile(release_ / kGui));
    EXPECT_EQ(ReadFile(install_ / "user-notes.txt"), "mine\n");

    EXPECT_EQ(Surroundings(), before);
    EXPECT_EQ(fs::hard_link_count(outside / "victim.txt"), 1u);
    // The link to the outside folder, and the copy of a link that leads out
    // from where it stands, are not installed; the harmless original is.
    EXPECT_FALSE(fs::exists(fs::symlink_status(install_ / "link")));
    EXPECT_FALSE(fs::exists(fs::symlink_status(install_ / "h")));
    EXPECT_EQ(fs::read_symlink(install_ / "sub" / "deep" / "l"), "../..");
    // "..", the absolute path, the write through the link, the hard link to
    // the outside file, the link to the outside folder, the copied link.
    EXPECT_GE(log.CountContaining(LogLevel::Warning, "Warning: "), 6) << log.Dump();
}

TEST_F(Install, RootedEntryNamesAreRefusedAndNeverReachTheInstallation)
{
    // Names rooted on some system ("x:colon-evil", "c:/drive-evil.txt",
    // "\back-evil", a hard link to one of them) are staged and checked like
    // every other name: refused, whether the update is installed or not.
    struct Case {
        const char* name;
        std::string archive;
        bool released;  // the archive's main program is the published build
    } cases[] = {
        {"tar, wrong main program", "rooted.tar.gz", false},
        {"zip, wrong main program", "rooted.zip", false},
        {"tar, released main program", "rooted.tar.gz", true},
        {"zip, released main program", "rooted.zip", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ResetHome();
        const fs::path archive = Served("hosting") / c.archive;
        RunTool(root_, "/usr/bin/python3",
                {QStringLiteral(CORVALEN_TEST_SOURCE_DIR "/make_rooted_names_archive.py"),
                 QString::fromStdString(archive.string()), QString::fromStdString((release_ / kGui).string())});
        Publish("/" + c.archive, c.released ? HashOf(release_ / kGui) : std::string(64, 'e'));
        auto expected = Snapshot();
        if (c.released) expected[kGui] = HashOf(release_ / kGui);
        const auto surroundings = Surroundings();

        LogCapture log;
        ASSERT_TRUE(RunUpdate());
        EXPECT_EQ(updater_->statusMessage(),
                  c.released ? QStringLiteral("更新完成") : QStringLiteral("更新包校验失败，未安装更新"));
        // Every file with its hash: only the main program may have changed.
        EXPECT_EQ(Snapshot(), expected);
        EXPECT_EQ(Surroundings(), surroundings);
        EXPECT_GE(log.CountContaining(LogLevel::Warning, "refused: its path is not relative to the installation"), 5)
            << log.Dump();
    }
}

TEST_F(Install, SymbolicLinksAreInstalledOnlyWhenTheyStayInside)
{
    const std::string absolute = (install_.parent_path() / "neighbour-dir").string();
    struct Case {
        const char* name;
        QString tool;              // archives the release folder: "tar" or "zip"
        std::string link;          // where the release holds the link
        std::string target;        // the link's text
        bool installed;            // else refused
        std::string through = {};  // a file read through an installed link, with its contents
        std::string contents = {};
    } cases[] = {
        {"library link (tar)", "tar", "lib/libfoo.so", "libfoo.so.1", true, "lib/libfoo.so", "elf 1\n"},
        {"library link (zip)", "zip", "lib/libfoo.so", "libfoo.so.1", true, "lib/libfoo.so", "elf 1\n"},
        {"link to a folder of the release", "zip", "data-link", "data", true, "data-link/readme.txt", "v2\n"},
        {"link to the installation itself", "tar", "here", ".", true, "here/user-notes.txt", "mine\n"},
        {"link up from a subfolder to the installation", "tar", "lib/top", "..", true, "lib/top/user-notes.txt",
         "mine\n"},
        {"link to the parent folder", "tar", "up", "..", false},
        {"link from a subfolder past the installation", "tar", "lib/up", "../..", false},
        {"link to an absolute folder", "tar", "abs", absolute, false},
        {"link to an absolute folder (zip)", "zip", "abs", absolute, false},
        {"\"..\" after a name", "tar", "lib/back", "libfoo.so.1/../..", false},
    };
    WriteFile(release_ / "lib" / "libfoo.so.1", "elf 1\n");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ResetHome();
        const fs::path folder = root_ / "release-with-link";
        fs::remove_all(folder);
        fs::copy(release_, folder, fs::copy_options::recursive);
        fs::create_symlink(c.target, folder / c.link);
        const std::string name = "links." + c.tool.toStdString();
        const QString archive = QString::fromStdString((Served("hosting") / name).string());
        QFile::remove(archive);
        if (c.tool == "tar")
            RunTool(folder, "tar", {"-czf", archive, "."});
        else
            RunTool(folder, "zip", {"-qry", archive, "."});  // -y: links stay links
        Publish("/" + name, HashOf(release_ / kGui));
        const auto before = Surroundings();

        LogCapture log;
        ASSERT_TRUE(RunUpdate());
        EXPECT_EQ(updater_->statusMessage(), QStringLiteral("更新完成"));
        EXPECT_EQ(Surroundings(), before);
        // The rest of the release is in place, and the user's file stays.
        EXPECT_EQ(ReadFile(install_ / kGui), ReadFile(release_ / kGui));
        EXPECT_EQ(fs::symlink_status(install_ / "data").type(), fs::file_type::directory);
        EXPECT_EQ(ReadFile(install_ / "data" / "readme.txt"), "v2\n");
        EXPECT_EQ(ReadFile(install_ / "lib" / "libfoo.so.1"), "elf 1\n");
        EXPECT_EQ(ReadFile(install_ / "user-notes.txt"), "mine\n");
        EXPECT_TRUE(NoRunFolderIn(install_));

        const fs::path installed = install_ / c.link;
        if (c.installed) {
            std::error_code ec;
            EXPECT_EQ(fs::read_symlink(installed, ec), c.target);
            EXPECT_EQ(ReadFile(install_ / c.through), c.contents);
            EXPECT_EQ(log.CountContaining(LogLevel::Warning, "Warning: "), 0) << log.Dump();
        } else {
            EXPECT_FALSE(fs::exists(fs::symlink_status(installed)));
            EXPECT_EQ(log.CountContaining(LogLevel::Warning, "Warning: symbolic link " + c.link), 1) << log.Dump();
        }
    }
}

TEST_F(Install, DownloadAddressesMustBeHttps)
{
    // A plain HTTP host that would serve everything asked of it.
    RunTool(release_, "tar", {"-czf", QString::fromStdString((Served("plain") / "pkg.tar.gz").string()), "."});
    WriteFile(Served("plain") / "test.bin", std::string(64 * 1024, 'x'));
    ReleaseServer plain(Served("plain"), {}, false);
    const std::string insecure = plain.Origin() + "/pkg.tar.gz";
    const std::string secure = server_->Origin() + "/pkg.tar.gz";
    struct Case {
        const char* name;
        json url;
    } cases[] = {
        {"archive address", insecure},
        {"one mirror of two", json::array({secure, insecure})},
        {"only mirror", json::array({insecure})},
    };
    const auto before = Snapshot();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile(Served("hosting") / "version.json", json::array({Release("2.0", HashOf(release_ / kGui), c.url),
                                                                   Release("1.0", HashOf(install_ / kGui), secure)})
                                                          .dump());
        MakeUpdater();
        errors_ = 0;
        LogCapture log;
        const std::string refused = "下载地址不是https，已拒绝: " + insecure;
        CheckAndWait(refused);
        EXPECT_EQ(errors_, 1);
        EXPECT_EQ(log.CountContaining(LogLevel::Error, refused), 1) << log.Dump();
        EXPECT_FALSE(updater_->updateAvailable());
        EXPECT_FALSE(updater_->isCDNTesting());

        // Nothing is fetched from any mirror, even when asked to.
        updater_->StartUpdate();
        EXPECT_EQ(updater_->statusMessage(), QStringLiteral("没有可用的下载链接"));
        ASSERT_TRUE(WaitUntilIdle());
        EXPECT_EQ(plain.RequestedPaths(), std::vector<std::string>{});
        EXPECT_EQ(server_->RequestedPaths(),
                  std::vector<std::string>(server_->RequestedPaths().size(), "/version.json"));
        EXPECT_EQ(Snapshot(), before);
    }
}

TEST_F(Install, StalledDownloadFailsAfterItsLimit)
{
    // 32 KiB at 10000 bytes per second: longer than the limit in all, but
    // never silent for more than about 50 ms.
    std::string payload(32 * 1024, '\0');
    std::mt19937 random(11);
    for (char& ch : payload) ch = static_cast<char>(random());
    WriteFile(release_ / "data" / "payload.bin", payload);
    RunTool(release_, "tar", {"-cf", QString::fromStdString((Served("hosting") / "pkg.tar").string()), "."});
    constexpr std::chrono::milliseconds kLimit{2000};

    struct Case {
        const char* name;
        std::vector<std::string> fault;  // of the hosting
        std::string status;
        int errors;
    } cases[] = {
        {"stalls", {"--stall", "/pkg.tar"}, "下载失败: no data received for 2000 ms", 1},
        {"slow but steady", {"--rate", "/pkg.tar=10000"}, "更新完成", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        InstallRelease1();
        const auto before = Snapshot();
        server_ = std::make_unique<ReleaseServer>(Served("hosting"), c.fault);
        UseHosts(server_->HostPort(), RefusingHost());
        Publish("/pkg.tar", HashOf(release_ / kGui));
        MakeUpdater(kLimit);
        CheckAndWait("发现新版本");
        errors_ = 0;
        const auto start = std::chrono::steady_clock::now();
        updater_->StartUpdate();
        ASSERT_TRUE(PumpEventsUntil([&] { return !updater_->isDownloading(); }, std::chrono::seconds(30)));
        EXPECT_EQ(updater_->statusMessage().toStdString(), c.status);
        EXPECT_EQ(errors_, c.errors);
        if (c.errors) {
            // Qt's coarse timers may fire up to 5 % early; the check is that the
            // limit, not an earlier failure, ended the download.
            EXPECT_GE(std::chrono::steady_clock::now() - start, kLimit * 90 / 100);
            EXPECT_EQ(Snapshot(), before);
            EXPECT_TRUE(updater_->updateAvailable());  // can be tried again
        } else {
            EXPECT_EQ(ReadFile(install_ / "data" / "payload.bin"), payload);
        }
    }
}

TEST_F(Install, FailedUpdateLeavesInstallationAsItWas)
{
    // A payload large enough that a cut archive ends inside its data.
    std::string noise(512 * 1024, '\0');
    std::mt19937 random(7);
    for (char& ch : noise) ch = static_cast<char>(random());
    WriteFile(release_ / "data" / "large.bin", noise);
    RunTool(release_, "tar", {"-czf", QString::fromStdString((Served("hosting") / "good.tar.gz").string()), "."});
    const std::string good = ReadFile(Served("hosting") / "good.tar.gz");
    WriteFile(Served("hosting") / "truncated.tar.gz", good.substr(0, good.size() / 2));
    WriteFile(Served("hosting") / "noise.bin", noise.substr(0, 4096));
    const std::string releaseHash = HashOf(release_ / kGui);

    enum class Temp { Usual, AFile, Unwritable };
    struct Case {
        const char* name;
        std::string path;         // the archive URL's path
        std::string latest;       // published hash of the main program
        std::string status;       // prefix of the final status
        int errors;               // ErrorOccurred emissions
        Temp temp = Temp::Usual;  // the temporary folder
    } cases[] = {
        {"truncated archive", "/truncated.tar.gz", releaseHash, "解压出错: ", 0},
        {"main program differs from the release", "/good.tar.gz", std::string(64, 'e'), "更新包校验失败，未安装更新",
         0},
        {"not an archive", "/noise.bin", releaseHash, "无法打开压缩文件: ", 0},
        {"download fails", "/missing.tar.gz", releaseHash, "下载失败: ", 1},
        {"temporary folder is a file", "/good.tar.gz", releaseHash, "无法保存下载文件", 0, Temp::AFile},
        // A folder can be made there, but no file written (no room).
        {"download folder's marker cannot be written", "/good.tar.gz", releaseHash, "无法保存下载文件", 0,
         Temp::Unwritable},
    };
    const QByteArray previousTmp = qgetenv("TMPDIR");
    const fs::path temp = root_ / "tmp";
    fs::create_directory(temp);
    const std::map<std::string, std::string> before = Snapshot();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Publish(c.path, c.latest);
        MakeUpdater();
        CheckAndWait("发现新版本");
        const fs::path tmpdir = c.temp == Temp::AFile ? Served("hosting") / "noise.bin" : temp;
        if (c.temp != Temp::Usual) qputenv("TMPDIR", QByteArray::fromStdString(tmpdir.string()));
        errors_ = 0;
        const auto archiveRequests = [&] { return std::ranges::count(server_->RequestedPaths(), c.path); };
        const auto requestedBefore = archiveRequests();
        LogCapture log;
        rlimit previousLimit{};
        ::getrlimit(RLIMIT_FSIZE, &previousLimit);
        const auto previousSignal = ::signal(SIGXFSZ, SIG_IGN);
        if (c.temp == Temp::Unwritable) {
            const rlimit none{0, previousLimit.rlim_max};
            ::setrlimit(RLIMIT_FSIZE, &none);
        }
        updater_->StartUpdate();
        ::setrlimit(RLIMIT_FSIZE, &previousLimit);
        ::signal(SIGXFSZ, previousSignal);
        const bool ended = PumpEventsUntil(
            [&] { return !updater_->isDownloading() && StartsWith(updater_->statusMessage().toStdString(), c.status); },
            kProgramPatience);
        if (c.temp != Temp::Usual) qputenv("TMPDIR", previousTmp);
        ASSERT_TRUE(ended) << updater_->statusMessage().toStdString();
        if (c.temp != Temp::Usual) {
            // Nothing fetched, nothing left behind.
            ASSERT_TRUE(WaitUntilIdle());
            EXPECT_EQ(archiveRequests(), requestedBefore);
            EXPECT_TRUE(fs::is_empty(temp));
        }

        if (!c.status.ends_with(": ")) {
            EXPECT_EQ(updater_->statusMessage().toStdString(), c.status);
        } else {
            EXPECT_GT(updater_->statusMessage().size(), QString::fromStdString(c.status).size());  // a reason follows
        }
        EXPECT_EQ(Snapshot(), before);
        EXPECT_TRUE(NoRunFolderIn(install_));
        EXPECT_TRUE(updater_->updateAvailable());  // the update can be tried again
        EXPECT_EQ(errors_, c.errors);
        EXPECT_GE(log.CountContaining(LogLevel::Error, ""), 1) << log.Dump();
    }
}

// A file of the installation that the release cannot replace: nothing is
// installed, and the next check offers the update again.
TEST_F(Install, InstallationThatCannotTakeTheReleaseKeepsTheOldMainProgram)
{
    RunTool(release_, "tar", {"-czf", QString::fromStdString((Served("hosting") / "pkg.tar.gz").string()), "."});
    Publish("/pkg.tar.gz", HashOf(release_ / kGui));
    const Unremovable fixed(install_ / "data" / "readme.txt");
    if (!fixed.Holds()) GTEST_SKIP() << "nothing can be made unremovable here";
    const auto before = Snapshot();

    MakeUpdater();
    CheckAndWait("发现新版本");
    int completed = 0;
    QObject::connect(updater_.get(), &Updater::UpdateComplete, [&] { ++completed; });
    updater_->StartUpdate();
    ASSERT_TRUE(PumpEventsUntil([&] { return !updater_->isDownloading() && statuses_.back() != "正在解压更新..."; },
                                kProgramPatience));
    EXPECT_TRUE(StartsWith(updater_->statusMessage().toStdString(), "安装更新出错: "))
        << updater_->statusMessage().toStdString();
    EXPECT_EQ(completed, 0);
    EXPECT_TRUE(updater_->updateAvailable());
    EXPECT_EQ(Snapshot(), before);
    EXPECT_TRUE(NoRunFolderIn(install_));

    MakeUpdater();
    CheckAndWait("发现新版本");
    EXPECT_TRUE(updater_->updateAvailable());
}

TEST_F(Install, LaunchButtonStartsOnlyReleasedBuilds)
{
    struct Case {
        const char* name;
        bool publish;          // a release list is read
        std::string latest;    // hash published for 2.0 (1.0 is the installed one)
        bool present = true;   // the main program exists
        bool runnable = true;  // it can be started
        bool quits;
        std::string status;  // status afterwards ("" when quitting)
        const char* logged;  // a line logged on the way
    } cases[] = {
        {"no release list: any main program", false, "", true, true, true, "",
         "No version hashes available, launching GUI anyway"},
        {"released build", true, std::string(64, 'e'), true, true, true, "",
         "Local file matches a released version, launching GUI"},
        {"not a released build", true, "", true, true, false, "GUI程序版本不匹配",
         "Local file hash does not match any released version"},
        {"missing", true, std::string(64, 'e'), false, true, false, "GUI程序不存在", "Corvalen-gui does not exist"},
        {"start fails", true, std::string(64, 'e'), true, false, false, "GUI程序启动失败",
         "Launch failed: Corvalen-gui"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(install_ / kGui);
        fs::remove_all(install_ / "old-gui-started");
        if (c.present) WriteMarkerProgram(install_ / kGui, "old-gui-started", "release 1.0");
        if (!c.runnable) fs::permissions(install_ / kGui, fs::perms::owner_read | fs::perms::owner_write);
        const std::string installed = c.present ? HashOf(install_ / kGui) : std::string(64, 'f');
        if (c.publish) {
            WriteFile(Served("hosting") / "version.json",
                      json::array({Release("2.0", c.latest, server_->Origin() + "/pkg.zip"),
                                   Release("1.0", c.latest.empty() ? std::string(64, 'a') : installed, "x")})
                          .dump());
            UseHosts(server_->HostPort(), RefusingHost());
        } else {
            UseHosts(RefusingHost(), RefusingHost());
        }
        MakeUpdater();
        updater_->CheckForUpdates();
        ASSERT_TRUE(PumpEventsUntil([&] {
            const std::string status = updater_->statusMessage().toStdString();
            return status != "正在检查更新..." && !StartsWith(status, "主源检查更新失败");
        }));

        LogCapture log;
        EXPECT_EQ(QuitsTheLoop([&] { updater_->LaunchGuiApp(); }), c.quits);
        if (c.quits) {
            EXPECT_TRUE(WaitForMarkerProgram(install_, "old-gui-started"));
        } else {
            // The launch is decided within the call, and a start returns once
            // the program runs: one started would be running or done by now.
            EXPECT_FALSE(ProgramRunningFrom(install_));
            EXPECT_FALSE(fs::exists(install_ / "old-gui-started"));
            EXPECT_EQ(updater_->statusMessage().toStdString(), c.status);
        }
        EXPECT_NE(log.Dump().find(c.logged), std::string::npos) << log.Dump();
    }
}

TEST_F(Install, FastestMirrorIsChosenAfterFiveSeconds)
{
    // The stalled mirror is listed first, so only a measured choice picks
    // the other one.
    std::string testFile(1024 * 1024, 'x');
    WriteFile(Served("fast") / "test.bin", testFile);
    WriteFile(Served("slow") / "test.bin", testFile);
    RunTool(release_, "tar", {"--zstd", "-cf", QString::fromStdString((Served("fast") / "pkg.tar.zst").string()), "."});
    ReleaseServer fast(Served("fast"));
    ReleaseServer slow(Served("slow"), {"--stall", "/test.bin"});
    WriteFile(Served("hosting") / "version.json",
              json::array({Release("2.0", HashOf(release_ / kGui),
                                   {slow.Origin() + "/pkg.tar.zst", fast.Origin() + "/pkg.tar.zst"}),
                           Release("1.0", HashOf(install_ / kGui), "x")})
                  .dump());
    MakeUpdater();

    const auto start = std::chrono::steady_clock::now();
    updater_->CheckForUpdates();
    ASSERT_TRUE(PumpEventsUntil([&] { return updater_->isCDNTesting(); }));
    EXPECT_EQ(updater_->statusMessage(), QStringLiteral("正在测试CDN速度..."));
    EXPECT_FALSE(updater_->updateAvailable());
    updater_->StartUpdate();
    EXPECT_EQ(updater_->statusMessage(), QStringLiteral("CDN选择尚未完成，请稍后重试"));
    EXPECT_EQ(errors_, 1);

    ASSERT_TRUE(PumpEventsUntil([&] { return !updater_->isCDNTesting(); }, std::chrono::seconds(30)));
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_GE(seconds, 4.7);   // Qt's coarse timers may fire up to 5% early
    EXPECT_LT(seconds, 25.0);  // never waits for the stalled mirror (loaded CI machines are slow)
    EXPECT_EQ(std::vector<std::string>(statuses_.end() - 2, statuses_.end()),
              (std::vector<std::string>{"已选择最快CDN", "发现新版本"}));
    EXPECT_TRUE(updater_->updateAvailable());

    updater_->StartUpdate();
    ASSERT_TRUE(
        PumpEventsUntil([&] { return updater_->statusMessage() == QStringLiteral("更新完成"); }, kProgramPatience));
    EXPECT_EQ(fast.RequestedPaths(), (std::vector<std::string>{"/test.bin", "/pkg.tar.zst"}));
    EXPECT_EQ(slow.RequestedPaths(), std::vector<std::string>{"/test.bin"});
}

}  // namespace
