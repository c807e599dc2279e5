// Runs the real Pellorin binary in a scratch installation against loopback
// update hosts, with small shell scripts standing in for the programs it
// starts.

#include "EndsWithTestProgram.h"
#include "FileHash.h"
#include "MarkerProgram.h"
#include "ReleaseServer.h"
#include "SystemStoreStandIn.h"
#include "TestPki.h"
#include "UnwritableWorkingFolder.h"

#include <QCoreApplication>
#include <QProcess>
#include <QTemporaryDir>

#include <memory>
#include <optional>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <regex>

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

class QtEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        static int argc = 1;
        static char name[] = "launcher_tests";
        static char* argv[] = {name, nullptr};
        if (!QCoreApplication::instance()) app_ = std::make_unique<QCoreApplication>(argc, argv);
    }
    // Deleted after the last test, so a leak checker sees no lost application.
    void TearDown() override { app_.reset(); }

private:
    std::unique_ptr<QCoreApplication> app_;
};
[[maybe_unused]] auto* const kQt = ::testing::AddGlobalTestEnvironment(new QtEnvironment);

constexpr const char* kGui = "Corvalen-gui";
constexpr const char* kUpdater = "Corvalen-Updater";
constexpr const char* kGuiMarker = "gui-started";
constexpr const char* kUpdaterMarker = "updater-started";
constexpr const char* kNewUpdaterMarker = "new-updater-started";
// Pellorin's limit for each request: never reached by a host that answers or
// refuses, also on a loaded machine.
constexpr int kRequestLimitMs = 30000;

std::string Upper(std::string text)
{
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

class LauncherRun : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(installDir_.isValid() && hostingDir_.isValid());
        install_ = installDir_.path().toStdString();
        Fresh();
    }

    // A fresh installation with both programs, and an empty hosting.
    void Fresh()
    {
        fs::remove_all(install_);
        fs::create_directories(install_);
        fs::remove_all(Hosting("primary"));
        fs::remove_all(Hosting("backup"));
        fs::create_directories(Hosting("primary"));
        fs::create_directories(Hosting("backup"));
        WriteMarkerProgram(install_ / kGui, kGuiMarker, "installed gui");
        WriteMarkerProgram(install_ / kUpdater, kUpdaterMarker, "installed updater");
        WriteMarkerProgram(Hosting("primary") / "files" / kUpdater, kNewUpdaterMarker, "published updater");
    }

    fs::path Hosting(const std::string& host) const { return fs::path(hostingDir_.path().toStdString()) / host; }

    // Publishes both release lists on a host.
    void Publish(const std::string& host, const std::string& versionBody, const std::string& updaterBody) const
    {
        WriteFile(Hosting(host) / "version.json", versionBody);
        WriteFile(Hosting(host) / "updaterVersion.json", updaterBody);
    }

    std::string VersionList(const std::string& latestSha256) const
    {
        return json::array({{{"version", "2.0"}, {"sha256", latestSha256}, {"url", "https://127.0.0.1:1/a.zip"}},
                            {{"version", "1.0"}, {"sha256", HashOf(install_ / kGui)}}})
            .dump();
    }

    std::string UpdaterList(const std::string& sha256, const std::string& url) const
    {
        return json::array({{{"sha256", sha256}, {"url", url}}}).dump();
    }

    // Runs Pellorin with the given update hosts (seeing `store` as the
    // system's certificate store, when given; in an installation folder it
    // cannot write, when asked); returns its exit code once it has ended.
    int Run(const std::string& primary, const std::string& backup, int timeoutMs = kRequestLimitMs,
            const SystemStoreStandIn* store = nullptr, bool unwritable = false)
    {
        WriteFile(install_ / "endpoints.json", json{{"updatePrimaryHost", primary},
                                                    {"updateBackupHost", backup},
                                                    {"launcherRequestTimeoutMs", timeoutMs},
                                                    {"extraCaFile", TestPki::Get().CaFile().string()}}
                                                   .dump());
        std::optional<UnwritableWorkingFolder> folder;
        if (unwritable) folder.emplace(install_, QStringLiteral(PELLORIN_BINARY));
        const QString program = folder ? folder->Program() : QStringLiteral(PELLORIN_BINARY);
        QProcess process;
        process.setWorkingDirectory(installDir_.path());
        if (folder) folder->Prepare(process);
        EndWithTestProgram(process);
        if (store)
            store->Start(process, program);
        else
            process.start(program, {});
        // Each of its requests may run to the limit: two lists from two hosts, and the updater.
        EXPECT_TRUE(process.waitForFinished(5 * timeoutMs + kProgramPatienceMs)) << "Pellorin did not end";
        stderr_ = process.readAllStandardError().toStdString();
        return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1000;
    }

    // The one log file of the run.
    std::string Log() const
    {
        std::vector<fs::path> files;
        for (const auto& entry : fs::directory_iterator(install_ / "Log")) files.push_back(entry.path());
        EXPECT_EQ(files.size(), 1u);
        if (files.empty()) return {};
        EXPECT_TRUE(std::regex_match(files[0].filename().string(), std::regex(R"(PellorinLog-\d{13}\.txt)")))
            << files[0];
        return ReadFile(files[0]);
    }

    // Whether the log has a line "[file:line] [time] [LEVEL] [thread] text".
    bool Logged(const std::string& level, const std::string& text) const
    {
        const std::string log = Log();
        std::istringstream lines(log);
        for (std::string line; std::getline(lines, line);) {
            if (line.starts_with("[") && line.find("] [" + level + "] [") != std::string::npos &&
                line.ends_with("] " + text))
                return true;
        }
        return false;
    }

    // Whether the program of `marker` was started: its marker written whole,
    // and the program ended (none outlives the test).
    bool Started(const char* marker) const { return WaitForMarkerProgram(install_, marker); }
    // Called once Pellorin has ended. Its start call returns only once the
    // program is executing, so a program it started is, by then, either still
    // running or done with its marker: look for the first, then the second.
    bool NothingStarted() const
    {
        if (ProgramRunningFrom(fs::canonical(install_))) return false;
        return !fs::exists(install_ / kGuiMarker) && !fs::exists(install_ / kUpdaterMarker) &&
               !fs::exists(install_ / kNewUpdaterMarker);
    }

    QTemporaryDir installDir_, hostingDir_;
    fs::path install_;
    std::string stderr_;
};

TEST_F(LauncherRun, StartsLatestMainProgramInItsWorkingDirectory)
{
    ReleaseServer primary(Hosting("primary"));
    ReleaseServer backup(Hosting("backup"));
    const std::string latest = HashOf(install_ / kGui);
    // Published in upper case: hashes compare ignoring case.
    Publish("primary", VersionList(Upper(latest)), UpdaterList("00", "https://127.0.0.1:1/u"));

    EXPECT_EQ(Run(primary.HostPort(), backup.HostPort()), 0) << stderr_;
    ASSERT_TRUE(Started(kGuiMarker));
    EXPECT_EQ(ReadFile(install_ / kGuiMarker), fs::canonical(install_).string() + "\n");
    EXPECT_FALSE(fs::exists(install_ / kUpdaterMarker));
    EXPECT_TRUE(backup.RequestedPaths().empty());

    for (const auto& [level, text] :
         std::vector<std::pair<std::string, std::string>>{{"INFO", "--- Launcher Started ---"},
                                                          {"INFO", "Fetching version info..."},
                                                          {"INFO", "GUI Remote SHA256: " + Upper(latest)},
                                                          {"INFO", "GUI Local SHA256: " + latest},
                                                          {"INFO", "Launching: Corvalen-gui"},
                                                          {"INFO", "Launch successful."}})
        EXPECT_TRUE(Logged(level, text)) << text << "\n" << Log();
    EXPECT_EQ(Log().find("Updater"), std::string::npos);
}

// With "extraCaFile" set, a release host signed by an authority of the
// system's store is trusted as well as one signed by the extra CA.
TEST_F(LauncherRun, TrustsTheSystemStoreBesideTheExtraCa)
{
    if (!SystemStoreStandIn::Usable()) GTEST_SKIP() << "no mount namespace here for a system store of the test's own";
    const fs::path scratch = hostingDir_.path().toStdString();
    const SystemStoreStandIn store(scratch / "system-store", TestPki::Get().UntrustedCaPem());
    WriteFile(scratch / "system-signed.pem", TestPki::Get().UntrustedCertPem());
    WriteFile(scratch / "system-signed.key", TestPki::Get().UntrustedKeyPem());
    const struct {
        const char* name;
        std::vector<std::string> certificate;  // release_server.py's, when not the extra CA's
    } cases[] = {
        {"host signed by a system CA",
         {"--cert", (scratch / "system-signed.pem").string(), "--key", (scratch / "system-signed.key").string()}},
        {"host signed by the extra CA", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fresh();
        ReleaseServer primary(Hosting("primary"), c.certificate);
        Publish("primary", VersionList(HashOf(install_ / kGui)), UpdaterList("00", "https://127.0.0.1:1/u"));

        EXPECT_EQ(Run(primary.HostPort(), "127.0.0.1:1", kRequestLimitMs, &store), 0) << stderr_ << Log();
        EXPECT_TRUE(Started(kGuiMarker)) << Log();
        EXPECT_EQ(primary.RequestedPaths(), std::vector<std::string>{"/version.json"});
    }
}

TEST_F(LauncherRun, StartsCurrentUpdaterWhenMainProgramIsNotLatest)
{
    struct Case {
        const char* name;
        bool mainMissing;
        std::string latest;  // "sha256" of the latest release
    } cases[] = {
        {"main program of an older release", false, std::string(64, 'a')},
        {"main program missing", true, std::string(64, 'a')},
        // An empty local hash never matches, not even an empty published one.
        {"main program missing, empty published hash", true, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fresh();
        ReleaseServer primary(Hosting("primary"));
        if (c.mainMissing) fs::remove(install_ / kGui);
        Publish("primary", VersionList(c.latest), UpdaterList(HashOf(install_ / kUpdater), "https://127.0.0.1:1/u"));

        EXPECT_EQ(Run(primary.HostPort(), "127.0.0.1:1"), 0);
        EXPECT_TRUE(Started(kUpdaterMarker)) << Log();
        EXPECT_FALSE(fs::exists(install_ / kGuiMarker));
        EXPECT_TRUE(Logged("INFO", "GUI Local SHA256: " + (c.mainMissing ? std::string() : HashOf(install_ / kGui))));
        EXPECT_TRUE(Logged("INFO", "GUI hash mismatch or file missing.")) << Log();
        EXPECT_TRUE(Logged("INFO", "Entering Updater flow..."));
        EXPECT_TRUE(Logged("INFO", "Updater is up-to-date."));
        EXPECT_TRUE(Logged("INFO", "Launching: Corvalen-Updater"));
    }
}

TEST_F(LauncherRun, DownloadsChecksAndStartsNewUpdater)
{
    for (const bool updaterMissing : {false, true}) {
        SCOPED_TRACE(updaterMissing ? "updater missing" : "updater outdated");
        Fresh();
        ReleaseServer primary(Hosting("primary"));
        if (updaterMissing) fs::remove(install_ / kUpdater);
        const fs::path published = Hosting("primary") / "files" / kUpdater;
        Publish("primary", "not json at all", UpdaterList(HashOf(published), primary.Origin() + "/files/" + kUpdater));

        EXPECT_EQ(Run(primary.HostPort(), "127.0.0.1:1"), 0) << Log();
        EXPECT_EQ(ReadFile(install_ / kUpdater), ReadFile(published));
        EXPECT_TRUE((fs::status(install_ / kUpdater).permissions() & fs::perms::owner_exec) != fs::perms::none);
        EXPECT_TRUE(Started(kNewUpdaterMarker)) << Log();
        EXPECT_FALSE(fs::exists(install_ / kUpdaterMarker));
        EXPECT_FALSE(fs::exists(install_ / (std::string(kUpdater) + ".download")));
        EXPECT_TRUE(Logged("WARNING", "Could not parse version.json or missing sha256 field."));
        EXPECT_TRUE(Logged("INFO", "Updater hash mismatch or missing. Downloading update..."));
        EXPECT_TRUE(Logged("INFO", "Updater downloaded successfully."));
    }
}

TEST_F(LauncherRun, RejectedDownloadLeavesOldUpdaterAndStartsNothing)
{
    struct Case {
        const char* name;
        const char* path;    // what the list's "url" points at
        const char* hashOf;  // the published "sha256" is that of these bytes
    } cases[] = {
        {"bytes differ from the published hash", "/files/Corvalen-Updater", "something else"},
        {"empty body", "/files/empty", ""},
        {"HTTP 404", "/files/nothing-here", nullptr},
        {"redirect", "/moved", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fresh();
        ReleaseServer primary(Hosting("primary"), {"--redirect", "/moved=/files/Corvalen-Updater"});
        WriteFile(Hosting("primary") / "files" / "empty", "");
        const std::string before = ReadFile(install_ / kUpdater);
        const fs::path published = Hosting("primary") / "files" / kUpdater;
        // Without own bytes the hash is that of the published updater, which a
        // followed redirect would fetch.
        const std::string hash = c.hashOf ? Sha256Hex(QByteArray(c.hashOf)) : HashOf(published);
        Publish("primary", "[]", UpdaterList(hash, primary.Origin() + c.path));

        EXPECT_EQ(Run(primary.HostPort(), "127.0.0.1:1"), 1);
        EXPECT_TRUE(NothingStarted());
        EXPECT_EQ(ReadFile(install_ / kUpdater), before);
        EXPECT_FALSE(fs::exists(install_ / (std::string(kUpdater) + ".download")));
        EXPECT_TRUE(Logged("ERROR", "Failed to download Updater.")) << Log();
    }
}

TEST_F(LauncherRun, FailingPrimaryHostFallsBackToBackup)
{
    struct Case {
        const char* name;
        std::vector<std::string> faults;
    } cases[] = {
        {"connection refused", {}},
        {"redirect", {"--redirect", "*=REDIRECT"}},
        {"stalled answer", {"--stall", "*"}},
        {"HTTP 500", {"--status", "*=500"}},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fresh();
        ReleaseServer backup(Hosting("backup"));
        const std::string latest = HashOf(install_ / kGui);
        Publish("backup", VersionList(latest), UpdaterList("00", "https://127.0.0.1:1/u"));
        // A followed redirect would fetch the backup's list without the
        // fallback ever being logged.
        for (auto& fault : c.faults)
            if (fault == "*=REDIRECT") fault = "*=" + backup.Origin() + "/version.json";
        std::unique_ptr<ReleaseServer> primary;
        std::string primaryHost = "127.0.0.1:" + std::to_string(RefusingLoopbackPort());
        if (!c.faults.empty()) {
            primary = std::make_unique<ReleaseServer>(Hosting("primary"), c.faults);
            primaryHost = primary->HostPort();
        }

        // The stalled primary is cut off after 5 s; the backup answers well within that.
        EXPECT_EQ(Run(primaryHost, backup.HostPort(), 5000), 0);
        EXPECT_TRUE(Started(kGuiMarker)) << Log();
        const std::string log = Log();
        EXPECT_NE(log.find("] [ERROR] ["), std::string::npos);
        EXPECT_NE(log.find("Network Error: "), std::string::npos) << log;
        EXPECT_NE(log.find(" URL: https://" + primaryHost + "/version.json"), std::string::npos) << log;
        EXPECT_TRUE(Logged("INFO", "Trying backup URL: https://" + backup.HostPort() + "/version.json")) << log;
        EXPECT_TRUE(Logged("INFO", "Successfully retrieved data from backup URL"));
        EXPECT_EQ(backup.RequestedPaths(), std::vector<std::string>{"/version.json"});
    }
}

TEST_F(LauncherRun, BothHostsDownEndsWithoutStartingAnything)
{
    const std::string primary = "127.0.0.1:" + std::to_string(RefusingLoopbackPort());
    const std::string backup = "127.0.0.1:" + std::to_string(RefusingLoopbackPort());

    EXPECT_EQ(Run(primary, backup), 1);
    EXPECT_TRUE(NothingStarted());
    const std::string log = Log();
    EXPECT_NE(log.find("Backup URL also failed: "), std::string::npos) << log;
    EXPECT_NE(log.find(" URL: https://" + backup + "/updaterVersion.json"), std::string::npos) << log;
    EXPECT_TRUE(Logged("WARNING", "Could not parse version.json or missing sha256 field."));
    EXPECT_TRUE(Logged("ERROR", "Failed to parse updaterVersion.json or missing fields."));
}

// Without its log file (a file named "Log" in the way, or a folder it cannot
// write) Pellorin does its work as usual and logs to stderr, saying why.
TEST_F(LauncherRun, WithoutItsLogFileLogsToTheConsole)
{
    const std::string primary = "127.0.0.1:" + std::to_string(RefusingLoopbackPort());
    const std::string backup = "127.0.0.1:" + std::to_string(RefusingLoopbackPort());
    for (const bool unwritable : {false, true}) {
        SCOPED_TRACE(unwritable ? "a folder it cannot write" : "a file named Log");
        Fresh();
        if (!unwritable) WriteFile(install_ / "Log", "not a folder\n");

        EXPECT_EQ(Run(primary, backup, kRequestLimitMs, nullptr, unwritable), 1) << stderr_;
        EXPECT_TRUE(NothingStarted());
        EXPECT_NE(stderr_.find("Cannot open the log file ./Log/PellorinLog-"), std::string::npos) << stderr_;
        EXPECT_NE(stderr_.find("this run logs to the console (stderr) only"), std::string::npos) << stderr_;
        EXPECT_NE(stderr_.find("Backup URL also failed: "), std::string::npos) << stderr_;
        EXPECT_EQ(fs::is_regular_file(install_ / "Log"), !unwritable);
    }
}

TEST_F(LauncherRun, MalformedListsAreReadFromThePrimaryOnly)
{
    struct Case {
        const char* name;
        std::string version;
        std::string updater;
        int exitCode;
        const char* logged;  // an ERROR or WARNING line that must appear
    };
    const std::string updaterOk = UpdaterList(HashOf(install_ / kUpdater), "https://127.0.0.1:1/u");
    const std::string guiHash = HashOf(install_ / kGui);
    const Case cases[] = {
        {"version list not JSON", "{\"broken\":", updaterOk, 0, "JSON Parse Error: "},
        {"sha256 a number", R"([{"sha256": 42}])", updaterOk, 0,
         "Could not parse version.json or missing sha256 field."},
        {"element 0 not an object", "[\"" + guiHash + "\"]", updaterOk, 0,
         "Could not parse version.json or missing sha256 field."},
        {"updater url an array", "[]", R"([{"sha256":"ab","url":["https://127.0.0.1:1/u"]}])", 1,
         "Failed to parse updaterVersion.json or missing fields."},
        {"updater list an object", "[]", R"({"sha256":"ab","url":"https://127.0.0.1:1/u"})", 1,
         "Failed to parse updaterVersion.json or missing fields."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fresh();
        ReleaseServer primary(Hosting("primary"));
        ReleaseServer backup(Hosting("backup"));
        Publish("primary", c.version, c.updater);
        // The backup would start the main program, were it asked.
        Publish("backup", VersionList(HashOf(install_ / kGui)), updaterOk);

        EXPECT_EQ(Run(primary.HostPort(), backup.HostPort()), c.exitCode);
        if (c.exitCode == 0)
            EXPECT_TRUE(Started(kUpdaterMarker)) << Log();
        else
            EXPECT_TRUE(NothingStarted());
        EXPECT_FALSE(fs::exists(install_ / kGuiMarker));
        EXPECT_NE(Log().find(c.logged), std::string::npos) << Log();
        EXPECT_TRUE(backup.RequestedPaths().empty());
    }
}

}  // namespace
