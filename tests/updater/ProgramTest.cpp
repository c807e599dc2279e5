// The Corvalen-Updater program itself, started in a scratch installation.

#include "UpdaterFixture.h"

#include "EndsWithTestProgram.h"
#include "SystemStoreStandIn.h"
#include "TestPki.h"
#include "UnwritableWorkingFolder.h"

#include <QProcess>
#include <QScopeGuard>
#include <QTest>

#include <optional>
#include <regex>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// Whether `text` holds `part` on a line that has ended: written whole.
bool HasWholeLine(const std::string& text, const std::string& part)
{
    const auto at = text.find(part);
    return at != std::string::npos && text.find('\n', at + part.size()) != std::string::npos;
}

class UpdaterProgramTest : public UpdaterTest {
protected:
    void WriteEndpoints(const std::string& primary) const
    {
        WriteFile(install_ / "endpoints.json", nlohmann::json{{"updatePrimaryHost", primary},
                                                              {"updateBackupHost", RefusingHost()},
                                                              {"extraCaFile", TestPki::Get().CaFile().string()}}
                                                   .dump());
    }

    // Waits until the program's one log file holds a whole line with `text`,
    // then ends the program; true when it did.
    bool LogShows(QProcess& program, const std::string& text)
    {
        const bool shown = PumpEventsUntil(
            [&] {
                if (!fs::exists(install_ / "Log")) return false;
                for (const auto& entry : fs::directory_iterator(install_ / "Log")) logFile_ = entry.path();
                log_ = logFile_.empty() ? "" : ReadFile(logFile_);
                return HasWholeLine(log_, text);
            },
            kProgramPatience);
        EXPECT_EQ(program.state(), QProcess::Running);
        program.kill();
        EXPECT_TRUE(program.waitForFinished(kProgramPatienceMs));
        return shown;
    }

    fs::path logFile_;
    std::string log_;
};

TEST_F(UpdaterProgramTest, ProgramOpensItsWindowAndLogsToItsOwnFile)
{
    WriteEndpoints(RefusingHost());
    QProcess program;
    program.setWorkingDirectory(QString::fromStdString(install_.string()));
    EndWithTestProgram(program);
    program.start(QStringLiteral(UPDATER_BINARY), {});
    ASSERT_TRUE(program.waitForStarted(kProgramPatienceMs));

    // The window's check runs as soon as it exists and ends without network.
    ASSERT_TRUE(LogShows(program, "所有更新源均不可用: ")) << log_;
    EXPECT_TRUE(std::regex_match(logFile_.filename().string(), std::regex(R"(UpdaterLog-\d{13}\.txt)"))) << logFile_;
    EXPECT_NE(log_.find("] [INFO] ["), std::string::npos);
    EXPECT_NE(log_.find("正在检查更新..."), std::string::npos);
    EXPECT_EQ(log_.find("Failed to load QML"), std::string::npos) << log_;
}

// Without its log file (a file named "Log" in the way, or a folder it cannot
// write) the updater opens its window and checks as usual, logging to
// stderr, where it says why.
TEST_F(UpdaterProgramTest, WithoutItsLogFileLogsToTheConsole)
{
    WriteEndpoints(RefusingHost());
    for (const bool unwritable : {false, true}) {
        SCOPED_TRACE(unwritable ? "a folder it cannot write" : "a file named Log");
        if (!unwritable) WriteFile(install_ / "Log", "not a folder\n");
        if (unwritable) fs::remove(install_ / "Log");
        std::optional<UnwritableWorkingFolder> folder;
        if (unwritable) folder.emplace(install_, QStringLiteral(UPDATER_BINARY));
        QProcess program;
        program.setWorkingDirectory(QString::fromStdString(install_.string()));
        if (folder) folder->Prepare(program);
        EndWithTestProgram(program);
        program.start(folder ? folder->Program() : QStringLiteral(UPDATER_BINARY), {});
        ASSERT_TRUE(program.waitForStarted(kProgramPatienceMs));
        std::string err;
        const bool checked = PumpEventsUntil(
            [&] {
                err += program.readAllStandardError().toStdString();
                return HasWholeLine(err, "所有更新源均不可用: ") || program.state() != QProcess::Running;
            },
            kProgramPatience);
        EXPECT_TRUE(checked);
        EXPECT_EQ(program.state(), QProcess::Running) << err;
        program.kill();
        EXPECT_TRUE(program.waitForFinished(kProgramPatienceMs));
        EXPECT_NE(err.find("Cannot open the log file ./Log/UpdaterLog-"), std::string::npos) << err;
        EXPECT_NE(err.find("this run logs to the console (stderr) only"), std::string::npos) << err;
        EXPECT_NE(err.find("所有更新源均不可用: "), std::string::npos) << err;
        EXPECT_EQ(err.find("Failed to load QML"), std::string::npos) << err;
    }
}

// A run ended by a signal leaves its download folder in the temporary
// folder, or, killed at the end of an install, the release it unpacked in
// the installation; the next start removes both. A folder of that name
// without the marker (a user's) stays.
TEST_F(UpdaterProgramTest, StartRemovesTheFoldersOfARunEndedBySignal)
{
    const fs::path tmp = root_ / "tmp";
    fs::create_directories(tmp);
    const fs::path download = KilledRunFolder(tmp);
    const fs::path unpacked = KilledRunFolder(install_);
    ASSERT_EQ(download.parent_path(), tmp);
    ASSERT_EQ(unpacked.parent_path(), install_);
    const pid_t ended = ::fork();  // a process number that is free now
    if (ended == 0) ::_exit(0);
    ASSERT_GT(ended, 0);
    ::waitpid(ended, nullptr, 0);
    const fs::path users = install_ / ("Corvalen-update-" + std::to_string(ended) + "-AbCdEf");
    fs::create_directories(users);
    WriteFile(users / "notes.txt", "mine\n");

    WriteEndpoints(RefusingHost());
    QProcess program;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("TMPDIR"), QString::fromStdString(tmp.string()));
    program.setProcessEnvironment(environment);
    program.setWorkingDirectory(QString::fromStdString(install_.string()));
    EndWithTestProgram(program);
    program.start(QStringLiteral(UPDATER_BINARY), {});
    ASSERT_TRUE(program.waitForStarted(kProgramPatienceMs));
    ASSERT_TRUE(LogShows(program, "所有更新源均不可用: ")) << log_;
    for (const fs::path& leftover : {download, unpacked}) {
        EXPECT_FALSE(fs::exists(leftover)) << leftover;
        EXPECT_NE(log_.find("Removed the leftover download folder " + leftover.string()), std::string::npos) << log_;
    }
    EXPECT_EQ(ReadFile(users / "notes.txt"), "mine\n");
}

// Earlier builds unpacked a release into ".corvalen-update-staging" of the
// installation and removed it only before their next update: a start removes
// one that a killed run of theirs left. A link of that name stays, and so
// does what it leads to.
TEST_F(UpdaterProgramTest, StartRemovesTheStagingFolderOfAnEarlierBuild)
{
    WriteEndpoints(RefusingHost());
    const fs::path staging = install_ / Updater::kEarlierStagingDir;
    const fs::path elsewhere = root_ / "elsewhere";
    for (const bool link : {false, true}) {
        SCOPED_TRACE(link ? "a link of that name" : "a folder");
        fs::remove_all(install_ / "Log");  // this run's log file alone
        if (link) {
            WriteFile(elsewhere / "data" / "readme.txt", "mine\n");
            fs::create_directory_symlink(elsewhere, staging);
        } else {
            WriteFile(staging / "data" / "readme.txt", "v2\n");
            WriteFile(staging / "Corvalen-gui", "release 2.0");
        }
        QProcess program;
        program.setWorkingDirectory(QString::fromStdString(install_.string()));
        EndWithTestProgram(program);
        program.start(QStringLiteral(UPDATER_BINARY), {});
        ASSERT_TRUE(program.waitForStarted(kProgramPatienceMs));
        ASSERT_TRUE(LogShows(program, "所有更新源均不可用: ")) << log_;
        EXPECT_EQ(fs::exists(fs::symlink_status(staging)), link);
        if (link)
            EXPECT_EQ(ReadFile(elsewhere / "data" / "readme.txt"), "mine\n");
        else
            EXPECT_NE(log_.find("Removed the staging folder of an earlier build " + staging.string()),
                      std::string::npos)
                << log_;
    }
}

// With "extraCaFile" set, the check reads the release list from a host
// signed by an authority of the system's store.
TEST_F(UpdaterProgramTest, ProgramTrustsTheSystemStoreBesideTheExtraCa)
{
    if (!SystemStoreStandIn::Usable()) GTEST_SKIP() << "no mount namespace here for a system store of the test's own";
    const SystemStoreStandIn store(root_ / "system-store", TestPki::Get().UntrustedCaPem());
    WriteFile(root_ / "system-signed.pem", TestPki::Get().UntrustedCertPem());
    WriteFile(root_ / "system-signed.key", TestPki::Get().UntrustedKeyPem());
    WriteFile(Served("primary") / "version.json",
              nlohmann::json::array({Release("2.0", std::string(64, 'a'), "https://127.0.0.1:1/a.tar.zst")}).dump());
    ReleaseServer primary(Served("primary"), {"--cert", (root_ / "system-signed.pem").string(), "--key",
                                              (root_ / "system-signed.key").string()});
    WriteEndpoints(primary.HostPort());

    QProcess program;
    program.setWorkingDirectory(QString::fromStdString(install_.string()));
    EndWithTestProgram(program);
    store.Start(program, QStringLiteral(UPDATER_BINARY));
    ASSERT_TRUE(program.waitForStarted(kProgramPatienceMs));

    // No main program is installed: the list, once read, asks for an installation.
    EXPECT_TRUE(LogShows(program, "未检测到本地文件，需要安装")) << log_;
    EXPECT_EQ(log_.find("主源检查更新失败"), std::string::npos) << log_;
    EXPECT_EQ(primary.RequestedPaths(), std::vector<std::string>{"/version.json"});
}

// The programs' tests without a writable working folder, run as root from
// a checkout and with a temporary folder (TMPDIR) that others cannot enter:
// the program runs as "nobody" in the folder it cannot write, and no folder
// but that one changes its mode, so a test cut short leaves nothing open to
// others. (Not as root the program runs as the user, as it lies.)
TEST(UnwritableWorkingFolderTest, AsRootOpensNoOtherFolderAndRunsTheProgramAsNobody)
{
    if (::geteuid() != 0) GTEST_SKIP() << "only root runs the program as another user";
    char pattern[] = "/tmp/corvalen-closed-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const fs::path closed = pattern;  // mode 0700: a checkout under root's home
    const QByteArray previousTmp = qgetenv("TMPDIR");
    // Put back and removed also when the test stops early.
    const auto cleanUp = qScopeGuard([&] {
        if (previousTmp.isNull())
            qunsetenv("TMPDIR");
        else
            qputenv("TMPDIR", previousTmp);
        std::error_code ignored;
        fs::remove_all(closed, ignored);
    });
    const fs::path tmp = closed / "tmp";
    const fs::path work = closed / "work";
    fs::create_directories(tmp);
    fs::create_directories(work);
    fs::create_directories(closed / "bin");
    fs::permissions(tmp, fs::perms::owner_all);
    fs::copy_file("/bin/sh", closed / "bin" / "sh");
    fs::permissions(closed / "bin" / "sh", fs::perms(0755));
    qputenv("TMPDIR", QByteArray::fromStdString(tmp.string()));
    const auto modes = [&] {
        std::vector<fs::perms> all;
        for (const fs::path& at : {closed, tmp, closed / "bin", fs::path("/tmp")})
            all.push_back(fs::status(at).permissions());
        return all;
    };
    const auto before = modes();
    const fs::perms workMode = fs::status(work).permissions();
    QString copy;
    {
        const UnwritableWorkingFolder folder(work, QString::fromStdString((closed / "bin" / "sh").string()));
        copy = folder.Program();
        EXPECT_EQ(modes(), before);
        QProcess program;
        program.setWorkingDirectory(QString::fromStdString(work.string()));
        folder.Prepare(program);
        program.start(folder.Program(), {"-c", "id -u; ls; touch ./file 2>/dev/null || echo refused"});
        ASSERT_TRUE(program.waitForFinished(kProgramPatienceMs));
        EXPECT_EQ(program.readAllStandardOutput().toStdString(), "65534\nrefused\n")
            << program.readAllStandardError().toStdString();
        EXPECT_EQ(modes(), before);
    }
    EXPECT_EQ(modes(), before);
    EXPECT_EQ(fs::status(work).permissions(), workMode);
    EXPECT_FALSE(copy.isEmpty());
    EXPECT_FALSE(fs::exists(fs::path(copy.toStdString()).parent_path())) << copy.toStdString();
}

}  // namespace
