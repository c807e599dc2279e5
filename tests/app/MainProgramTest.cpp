// The real Corvalen-gui, started offscreen in a scratch working directory
// whose endpoints.json refuses the maker's configuration and points the
// platform at a loopback stand-in: start-up, the overlay's port as the
// single-instance lock, the log file and the quit on SIGTERM; with a stored
// login, the settings row and the maker's requests of a start and a quit.

#include "BiliLogin.h"
#include "EncryptedDatabase.h"
#include "EncryptorUtil.h"
#include "Endpoints.h"
#include "EndsWithTestProgram.h"
#include "LockHolders.h"
#include "StandInMakerServer.h"
#include "StandInPlatform.h"
#include "TestPki.h"
#include "UnwritableWorkingFolder.h"
#include "WaitUntil.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/stat.h>
#include <unistd.h>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr quint16 kPort = 22136;
constexpr int kClosedPort = 9;  // nothing listens on loopback's discard port
// How long a start or an end of the program is waited for at most: generous,
// for a loaded machine.
constexpr int kPatienceMs = 60000;

std::string ReadFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Every file below `dir`: relative path to size and SHA-256.
std::map<std::string, std::pair<std::uintmax_t, QByteArray>> Snapshot(const fs::path& dir)
{
    std::map<std::string, std::pair<std::uintmax_t, QByteArray>> files;
    for (const auto& entry : fs::recursive_directory_iterator(dir)) {
        if (!entry.is_regular_file()) continue;
        const std::string content = ReadFile(entry.path());
        files[fs::relative(entry.path(), dir).string()] = {
            entry.file_size(),
            QCryptographicHash::hash(QByteArray::fromStdString(content), QCryptographicHash::Sha256)};
    }
    return files;
}

// The log files "Log/log-<ms>.txt" in `dir`, by name.
std::vector<fs::path> LogFiles(const fs::path& dir)
{
    std::vector<fs::path> files;
    if (!fs::exists(dir / "Log")) return files;
    static const std::regex name(R"(log-\d{13}\.txt)");
    for (const auto& entry : fs::directory_iterator(dir / "Log"))
        if (std::regex_match(entry.path().filename().string(), name)) files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    return files;
}

bool PortIsFree()
{
    QTcpServer probe;
    return probe.listen(QHostAddress::Any, kPort);
}

// "<program>, pid <n>" of the process listening on the port, as far as
// /proc shows it to this user.
std::string PortHolder()
{
    std::set<std::string> sockets;  // "socket:[<inode>]"
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::istringstream lines(ReadFile(table));
        std::string line;
        std::getline(lines, line);  // the heading
        while (std::getline(lines, line)) {
            std::istringstream fields(line);
            std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
            fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
            // Listening (0A) on the port, in hexadecimal after the address.
            const auto colon = local.rfind(':');
            if (state != "0A" || colon == std::string::npos) continue;
            if (std::stoul(local.substr(colon + 1), nullptr, 16) == kPort) sockets.insert("socket:[" + inode + "]");
        }
    }
    std::error_code ec;
    for (const auto& process : fs::directory_iterator("/proc", ec)) {
        const std::string pid = process.path().filename().string();
        if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
        for (const auto& fd : fs::directory_iterator(process.path() / "fd", ec)) {
            std::error_code unreadable;
            if (!sockets.count(fs::read_symlink(fd.path(), unreadable).string())) continue;
            std::string name = ReadFile(process.path() / "comm");
            if (!name.empty() && name.back() == '\n') name.pop_back();
            return name + ", pid " + pid;
        }
    }
    return "not visible to this user";
}

// The overlay page as served on the port; empty when nothing answers.
std::string FetchOverlayPage()
{
    QTcpSocket socket;
    socket.connectToHost(QStringLiteral("127.0.0.1"), kPort);
    if (!socket.waitForConnected(2000)) return {};
    socket.write("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
    QByteArray reply;
    while (socket.waitForReadyRead(5000)) reply += socket.readAll();
    reply += socket.readAll();
    return reply.toStdString();
}

class GuiProcess {
public:
    // `unwritable`: the working folder, made unwritable for the program.
    // Its stderr is kept (Stderr) then, else passed on to the test's.
    explicit GuiProcess(const fs::path& workingDir, const UnwritableWorkingFolder* unwritable = nullptr,
                        bool keepStderr = false)
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), QStringLiteral("/tmp/corvalen-xdg"));
        process.setProcessEnvironment(environment);
        process.setWorkingDirectory(QString::fromStdString(workingDir.string()));
        process.setProcessChannelMode(keepStderr ? QProcess::ForwardedOutputChannel : QProcess::ForwardedChannels);
        if (unwritable) unwritable->Prepare(process);
        EndWithTestProgram(process);
        process.start(unwritable ? unwritable->Program() : QStringLiteral(CORVALEN_GUI_PROGRAM), {});
        EXPECT_TRUE(process.waitForStarted(kPatienceMs)) << process.errorString().toStdString();
    }
    ~GuiProcess()
    {
        if (process.state() == QProcess::NotRunning) return;
        process.kill();
        EXPECT_TRUE(process.waitForFinished(kPatienceMs)) << "the program outlives its test";
    }

    bool Running() { return process.state() == QProcess::Running && !process.waitForFinished(0); }
    std::string Pid() const { return std::to_string(process.processId()); }
    // What the program wrote on stderr so far (when kept).
    const std::string& Stderr()
    {
        stderr_ += process.readAllStandardError().toStdString();
        return stderr_;
    }

    // Sends `signal` and waits for the end, calling `watch` (when given)
    // every 50 ms meanwhile; the exit code, or -1000 when it did not end
    // normally within `limit`.
    int SignalAndWait(int signal, std::chrono::milliseconds limit, std::chrono::milliseconds* took = nullptr,
                      const std::function<void()>& watch = {})
    {
        QElapsedTimer timer;
        timer.start();
        ::kill(static_cast<pid_t>(process.processId()), signal);
        // Waiting longer than the limit shows how late it was, if it was.
        const qint64 patience = limit.count() + 20000;
        bool ended = false;
        while (!ended && timer.elapsed() < patience) {
            ended = process.waitForFinished(watch ? 50 : static_cast<int>(patience));
            if (watch) watch();
        }
        if (took) *took = std::chrono::milliseconds(timer.elapsed());
        if (!ended || process.exitStatus() != QProcess::NormalExit) return -1000;
        return process.exitCode();
    }

private:
    QProcess process;
    std::string stderr_;
};

class MainProgramTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir = fs::temp_directory_path() / ("corvalen-gui-" + std::to_string(::getpid()) + "-" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
        WriteEndpoints(nlohmann::json::object());

        // Another program may hold the port: a running Corvalen-gui, or the
        // tests of another build. CTest runs these tests in a network of their
        // own (in_private_network), where none does; run beside such a program
        // they wait a little for it, then say who holds the port and skip.
        if (!WaitUntil(PortIsFree, 10s))
            GTEST_SKIP() << "port " << kPort << " is held by another program (" << PortHolder()
                         << "); these tests start the real Corvalen-gui, which needs it. Run them through "
                            "in_private_network (as ctest does) or end that program.";
    }
    void TearDown() override
    {
        std::error_code ignored;
        fs::remove_all(dir, ignored);
    }

    // endpoints.json: the platform on the stand-in, the maker refused, and
    // the members of `more` over these.
    void WriteEndpoints(const nlohmann::json& more)
    {
        nlohmann::json endpoints = {
            {"configPrimaryHost", "127.0.0.1:" + std::to_string(kClosedPort)},
            {"configBackupHost", "127.0.0.1:" + std::to_string(kClosedPort)},
            {"makerHost", "127.0.0.1"},
            {"makerPort", std::to_string(kClosedPort)},
            {"biliApiHost", platform.Host()},
            {"biliApiPort", platform.Port()},
            {"biliLiveApiHost", platform.Host()},
            {"biliLiveApiPort", platform.Port()},
            {"biliPassportHost", platform.Host()},
            {"biliPassportPort", platform.Port()},
            {"extraCaFile", TestPki::Get().CaFile().string()},
        };
        endpoints.update(more);
        std::ofstream(dir / "endpoints.json", std::ios::trunc) << endpoints.dump(2);
    }

    // Waits for the only log file whose name is not in `known` to hold a
    // whole line (one that has ended) with `text`.
    fs::path WaitForNewLog(const std::vector<fs::path>& known, const std::string& text)
    {
        fs::path found;
        WaitUntil(
            [&] {
                for (const auto& file : LogFiles(dir)) {
                    if (std::find(known.begin(), known.end(), file) != known.end()) continue;
                    const std::string log = ReadFile(file);
                    const auto at = log.find(text);
                    if (at != std::string::npos && log.find('\n', at + text.size()) != std::string::npos) {
                        found = file;
                        return true;
                    }
                }
                return false;
            },
            60s);
        return found;
    }

    StandInPlatform platform;
    fs::path dir;
};

const std::regex kDebugOrInfoLine(R"(\] \[(TRACE|DEBUG|INFO)\] \[)");

TEST_F(MainProgramTest, StartsServesTheOverlayLogsOnlyWarningsAndQuitsOnSigterm)
{
    const auto startedMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    GuiProcess gui(dir);

    std::string page;
    ASSERT_TRUE(WaitUntil([&] { return !(page = FetchOverlayPage()).empty(); }, 60s)) << "the overlay never answered";
    EXPECT_NE(page.find("HTTP/1.1 200"), std::string::npos) << page.substr(0, 200);
    EXPECT_NE(page.find("<html"), std::string::npos);

    const fs::path log = WaitForNewLog({}, "Failed to retrieve server configuration, using fallback values");
    ASSERT_FALSE(log.empty()) << "no log file with the fallback line";
    EXPECT_EQ(LogFiles(dir).size(), 1u);
    // The name carries the start time in ms.
    const long long nameMs = std::stoll(log.stem().string().substr(4));
    EXPECT_GE(nameMs, startedMs);
    EXPECT_LT(nameMs, startedMs + 60000);
    ASSERT_TRUE(gui.Running());

    std::chrono::milliseconds took{};
    EXPECT_EQ(gui.SignalAndWait(SIGTERM, 8s, &took), 0);
    EXPECT_LT(took, 8s);

    const std::string text = ReadFile(log);
    EXPECT_NE(text.find("] [ERROR] ["), std::string::npos);
    EXPECT_FALSE(std::regex_search(text, kDebugOrInfoLine)) << text;
    EXPECT_EQ(text.find("QML"), std::string::npos) << "the window's QML reported problems:\n" << text;
    EXPECT_EQ(text.find("Graceful shutdown timed out"), std::string::npos) << text;
}

TEST_F(MainProgramTest, SecondInstanceShowsTheNoticeAndLeavesTheFirstAlone)
{
    GuiProcess first(dir);
    ASSERT_TRUE(WaitUntil([] { return !FetchOverlayPage().empty(); }, 60s));
    const fs::path firstLog = WaitForNewLog({}, "Failed to retrieve server configuration, using fallback values");
    ASSERT_FALSE(firstLog.empty());
    const auto before = Snapshot(dir);
    const std::string firstLogBefore = ReadFile(firstLog);

    GuiProcess second(dir);
    const fs::path secondLog = WaitForNewLog({firstLog}, "Failed to start Gift Display Server on port 22136");
    ASSERT_FALSE(secondLog.empty()) << "the second instance did not log the taken port";
    // The notice keeps it running until it is dismissed or asked to quit.
    ASSERT_TRUE(second.Running());
    EXPECT_EQ(second.SignalAndWait(SIGTERM, 8s), 0);

    const auto after = Snapshot(dir);
    for (const auto& [name, file] : before) {
        ASSERT_TRUE(after.count(name)) << name << " disappeared";
        // The first instance goes on writing its own log (slowly starting
        // builds still log then); what it had written stays as it was.
        if (dir / name == firstLog) continue;
        EXPECT_EQ(after.at(name), file) << name << " changed";
    }
    EXPECT_EQ(ReadFile(firstLog).substr(0, firstLogBefore.size()), firstLogBefore)
        << "the first instance's log was rewritten";
    for (const auto& [name, file] : after) {
        if (before.count(name)) continue;
        EXPECT_EQ(dir / name, secondLog) << "the second instance made " << name;
    }
    const std::string secondText = ReadFile(secondLog);
    EXPECT_EQ(secondText.find("server configuration"), std::string::npos) << secondText;
    EXPECT_EQ(secondText.find("QML"), std::string::npos) << secondText;

    // The first still serves and still quits cleanly.
    EXPECT_FALSE(FetchOverlayPage().empty());
    EXPECT_EQ(first.SignalAndWait(SIGTERM, 8s), 0);
}

constexpr const char* kNoDatabasesLine = "cannot hold the databases";

// Without its log file (a file named "Log" in the way, or a working folder
// it cannot write) the program starts, serves and quits as usual, its log on
// stderr saying why; a folder that cannot hold its databases is named there.
TEST_F(MainProgramTest, WithoutItsLogFileStartsAndSaysWhy)
{
    for (const bool unwritable : {false, true}) {
        SCOPED_TRACE(unwritable ? "a folder it cannot write" : "a file named Log");
        if (!unwritable) std::ofstream(dir / "Log") << "not a folder\n";
        if (unwritable) fs::remove(dir / "Log");
        std::optional<UnwritableWorkingFolder> folder;
        if (unwritable) folder.emplace(dir, QStringLiteral(CORVALEN_GUI_PROGRAM));
        GuiProcess gui(dir, folder ? &*folder : nullptr, true);

        ASSERT_TRUE(WaitUntil([&] { return gui.Stderr(), !FetchOverlayPage().empty(); }, 60s))
            << "the overlay never answered\n"
            << gui.Stderr();
        ASSERT_TRUE(gui.Running()) << gui.Stderr();
        EXPECT_EQ(gui.SignalAndWait(SIGTERM, 8s, nullptr, [&] { gui.Stderr(); }), 0) << gui.Stderr();
        const std::string err = gui.Stderr();
        EXPECT_NE(err.find("Cannot open the log file ./Log/log-"), std::string::npos) << err;
        EXPECT_NE(err.find("this run logs to the console (stderr) only"), std::string::npos) << err;
        EXPECT_EQ(err.find("terminate called"), std::string::npos) << err;
        EXPECT_EQ(err.find(kNoDatabasesLine) != std::string::npos, unwritable) << err;
        EXPECT_EQ(fs::is_regular_file(dir / "Log"), !unwritable);
    }
}

// ---- a stored login: the settings row and the maker's requests ----

constexpr std::uint64_t kRobotUid = 5000000001ULL;
constexpr const char* kHistoryKey = "gui process test key";
constexpr const char* kAccountPath = "/x/web-interface/nav";

// The robot account is logged in (its cookie file is stored), its settings
// row is in the history database under a key of the test's own, and the
// maker's client of the program reaches the maker's stand-in.
class LoggedInProgramTest : public MainProgramTest {
protected:
    void SetUp() override
    {
        MainProgramTest::SetUp();
        if (IsSkipped()) return;
        const std::string historyKey = EncryptorUtil::Encrypt(kHistoryKey);
        Endpoints::Get().Set("historyDatabaseKey", historyKey);
        WriteEndpoints({{"makerHost", maker.Host()},
                        {"makerPort", maker.Port()},
                        {"makerPublicKey", maker.PublicKeyPem()},
                        {"makerAppToken", EncryptorUtil::Encrypt(StandInMakerServer::kAppToken)},
                        {"historyDatabaseKey", historyKey}});
        const nlohmann::json cookie = {
            {"buvid3", "B3"},           {"buvid4", "B4"}, {"SESSDATA", "sess-value"},
            {"bili_jct", "csrf-value"}, {"sid", "sid1"},  {"DedeUserID", std::to_string(kRobotUid)},
            {"DedeUserID__ckMd5", "ck"}};
        ASSERT_TRUE(BiliLogin::StoreCookieFile((dir / "bili_cookie").string(), cookie));
    }

    static StandInHttpServer::Reply AccountAnswer()
    {
        return StandInPlatform::Json(
            {{"code", 0}, {"data", {{"isLogin", true}, {"mid", kRobotUid}, {"uname", "robot"}}}});
    }

    SQLite::Database History() const
    {
        return EncryptedDatabase::Open((dir / "database.sqlite").string(), "historyDatabaseKey", "",
                                       EncryptedDatabase::Journal::WriteAheadLog);
    }
    void StoreSettingsRow(const std::string& text) const
    {
        auto database = History();
        database.exec("CREATE TABLE IF NOT EXISTS config (uid INTEGER PRIMARY KEY, jsonConfig TEXT);");
        SQLite::Statement write(database, "INSERT OR REPLACE INTO config (uid, jsonConfig) VALUES (?, ?);");
        write.bind(1, static_cast<std::int64_t>(kRobotUid));
        write.bind(2, text);
        write.exec();
    }
    std::string StoredSettingsRow() const
    {
        auto database = History();
        SQLite::Statement read(database, "SELECT jsonConfig FROM config WHERE uid = ?;");
        read.bind(1, static_cast<std::int64_t>(kRobotUid));
        return read.executeStep() ? read.getColumn(0).getString() : std::string();
    }
    std::vector<std::string> MakerActions() const
    {
        std::vector<std::string> actions;
        for (const auto& request : maker.Requests()) actions.push_back(request.action);
        return actions;
    }

    StandInMakerServer maker;
};

bool Contains(const std::vector<std::string>& actions, const std::string& action)
{
    return std::find(actions.begin(), actions.end(), action) != actions.end();
}

// The account answer comes after the start stopped waiting for it: until
// it came the settings were not loaded, so a quit meanwhile neither stores
// nor uploads the defaults over the account's own. Once it came (the
// program asked again), the account's own row was loaded and its room
// looked up: the quit stores the account's own values.
TEST_F(LoggedInProgramTest, LateAccountAnswerLeavesTheSettingsRowAndTheMakersCopyAlone)
{
    const std::string stored =
        R"({"blacklistUids":[31],"canSignIn":false,"robotAuthorizationCode":"USER-CODE","roomId":6262,)"
        R"("roomIdChosen":true,"timestamp":7})";
    for (const bool answered : {false, true}) {
        SCOPED_TRACE(answered ? "quit after the answer" : "quit before the answer");
        StoreSettingsRow(stored);
        platform.ClearRequests();
        maker.ClearRequests();
        auto late = AccountAnswer();
        // Past the start's 10 s wait; before the answer, one later than the quit can be.
        late.delay = answered ? 14s : 120s;
        platform.Route("GET", kAccountPath, late);

        GuiProcess gui(dir);
        ASSERT_TRUE(WaitUntil([&] { return !platform.RequestsFor(kAccountPath).empty(); }, 60s))
            << "the account was never asked for";
        if (answered) {
            // The answer arrives 14 s after the question; then the room is looked up.
            EXPECT_TRUE(WaitUntil([&] { return !platform.RequestsFor("/room/v1/Room/get_info").empty(); }, 40s));
        } else {
            // The start stops waiting for the answer: the quit comes after that.
            ASSERT_FALSE(WaitForNewLog({}, "future timeout").empty()) << "the start never stopped waiting";
            EXPECT_TRUE(platform.RequestsFor("/room/v1/Room/get_info").empty());
        }
        ASSERT_TRUE(gui.Running());

        EXPECT_EQ(gui.SignalAndWait(SIGTERM, 8s), 0);
        const auto actions = MakerActions();
        EXPECT_FALSE(Contains(actions, "set_authorization_code"));
        if (!answered) {
            EXPECT_EQ(StoredSettingsRow(), stored);
            EXPECT_FALSE(Contains(actions, "upload_config")) << "the defaults went out over the account's settings";
        } else {
            const auto row = nlohmann::json::parse(StoredSettingsRow());
            EXPECT_EQ(row.value("robotAuthorizationCode", ""), "USER-CODE") << row.dump();
            EXPECT_EQ(row.value("roomId", 0), 6262) << row.dump();
            EXPECT_EQ(row.value("blacklistUids", nlohmann::json()), nlohmann::json::array({31})) << row.dump();
            EXPECT_FALSE(row.value("canSignIn", true)) << row.dump();
        }
        for (const auto& log : LogFiles(dir)) {
            EXPECT_EQ(ReadFile(log).find("Graceful shutdown timed out"), std::string::npos) << ReadFile(log);
            std::filesystem::remove(log);
        }
    }
}

// A provisional row asks the maker for its copy again; a maker that never
// answers holds the start only briefly, and a quit asked for meanwhile ends
// the program cleanly, inside the watchdog's time.
TEST_F(LoggedInProgramTest, SilentMakerDelaysAProvisionalStartOnlyBriefly)
{
    StoreSettingsRow(R"({"canSignIn":false,"settingsProvisional":true,"timestamp":7})");
    platform.Route("GET", kAccountPath, AccountAnswer());
    maker.ScriptDefault(StandInMakerServer::Answer::Silent());

    GuiProcess gui(dir);
    ASSERT_TRUE(WaitUntil([&] { return Contains(MakerActions(), "download_config"); }, 60s))
        << "the maker's copy was never asked for";
    QElapsedTimer sinceAsked;
    sinceAsked.start();
    const std::string goesOn = "the settings stay provisional and are not uploaded";
    std::optional<qint64> wentOnAfterMs;
    std::chrono::milliseconds took{};
    // The quit is asked for while the start waits for the copy.
    EXPECT_EQ(gui.SignalAndWait(SIGTERM, 15s, &took,
                                [&] {
                                    const auto logs = LogFiles(dir);
                                    if (!wentOnAfterMs && logs.size() == 1 &&
                                        ReadFile(logs[0]).find(goesOn) != std::string::npos)
                                        wentOnAfterMs = sinceAsked.elapsed();
                                }),
              0);
    EXPECT_LT(took, 15s);

    const auto logs = LogFiles(dir);
    ASSERT_EQ(logs.size(), 1u);
    const std::string text = ReadFile(logs[0]);
    if (!wentOnAfterMs && text.find(goesOn) != std::string::npos) wentOnAfterMs = sinceAsked.elapsed();
    ASSERT_TRUE(wentOnAfterMs) << "the start never went on without the maker's copy\n" << text;
    EXPECT_LT(*wentOnAfterMs, 10000) << text;
    EXPECT_EQ(text.find("Graceful shutdown timed out"), std::string::npos) << text;
    EXPECT_FALSE(Contains(MakerActions(), "upload_config")) << "provisional settings went out";
}

// A maker slower than the start's short wait: its "no copy" still makes the
// provisional settings the account's (uploaded, stored without the mark).
// The code registration that follows is never answered: it holds neither the
// window nor the quit.
TEST_F(LoggedInProgramTest, LateNoCopySettlesAProvisionalStartAndAnUnansweredRegistrationHoldsNothing)
{
    StoreSettingsRow(R"({"canSignIn":false,"settingsProvisional":true,"timestamp":7})");
    platform.Route("GET", kAccountPath,
                   StandInPlatform::Json(
                       {{"code", 0},
                        {"data",
                         {{"isLogin", true},
                          {"mid", kRobotUid},
                          {"uname", "robot"},
                          {"wbi_img",
                           {{"img_url", "https://i0.hdslb.com/bfs/wbi/7cd084941338484aae1ad9425b84077c.png"},
                            {"sub_url", "https://i0.hdslb.com/bfs/wbi/4932caff0ff746eab6f01bf08b70ac45.png"}}}}}}));
    platform.Route("GET", "/room/v1/Room/get_info",
                   StandInPlatform::Json({{"code", 0}, {"data", {{"uid", kRobotUid}, {"live_status", 0}}}}));
    platform.Route(
        "GET", "/x/space/wbi/acc/info",
        StandInPlatform::Json(
            {{"code", 0},
             {"data", {{"mid", kRobotUid}, {"name", "robot"}, {"face", ""}, {"live_room", {{"roomid", 555}}}}}}));
    maker.Script("download_config", StandInMakerServer::Answer::Payload(200, "none").After(7s));
    maker.Script("set_authorization_code", StandInMakerServer::Answer::Silent());

    GuiProcess gui(dir);
    ASSERT_TRUE(WaitUntil([&] { return Contains(MakerActions(), "set_authorization_code"); }, 60s))
        << "the maker's late answer was not used";
    EXPECT_FALSE(FetchOverlayPage().empty()) << "the window's thread is held";
    std::chrono::milliseconds took{};
    EXPECT_EQ(gui.SignalAndWait(SIGTERM, 8s, &took), 0);
    EXPECT_LT(took, 8s);

    std::vector<std::string> uploads;
    for (const auto& request : maker.Requests()) {
        if (request.action == "upload_config" && request.uid == kRobotUid) uploads.push_back(request.data);
    }
    ASSERT_FALSE(uploads.empty());
    for (const auto& upload : uploads) {
        EXPECT_NE(upload.find(R"("canSignIn":false)"), std::string::npos) << upload;
        EXPECT_EQ(upload.find("settingsProvisional"), std::string::npos) << upload;
    }
    const std::string row = StoredSettingsRow();
    EXPECT_NE(row.find(R"("canSignIn":false)"), std::string::npos) << row;
    EXPECT_EQ(row.find("settingsProvisional"), std::string::npos) << row;
    const auto logs = LogFiles(dir);
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_EQ(ReadFile(logs[0]).find("Graceful shutdown timed out"), std::string::npos) << ReadFile(logs[0]);
}

// A QR login confirmed while the maker is silent: the account is set up off
// the window's thread, so the overlay goes on being served while the
// settings wait for the maker, and a quit meanwhile ends cleanly in time.
TEST_F(LoggedInProgramTest, QrLoginSetUpLeavesTheOverlayServedAndTheQuitOnTime)
{
    fs::remove(dir / "bili_cookie");
    platform.Route(
        "GET", "/x/passport-login/web/qrcode/generate",
        StandInPlatform::Json({{"code", 0}, {"data", {{"url", "https://passport.example/s"}, {"qrcode_key", "k"}}}}));
    auto confirmed = StandInPlatform::Json({{"code", 0}, {"data", {{"code", 0}}}});
    const std::vector<std::string> pieces = {"SESSDATA=sess-qr", "bili_jct=jct-qr",
                                             "DedeUserID=" + std::to_string(kRobotUid), "DedeUserID__ckMd5=md",
                                             "sid=s-qr"};
    for (const auto& piece : pieces) confirmed.headers.emplace_back("Set-Cookie", piece + "; Path=/");
    platform.Route("GET", "/x/passport-login/web/qrcode/poll", confirmed);
    platform.Route("GET", "/x/frontend/finger/spi",
                   StandInPlatform::Json({{"code", 0}, {"data", {{"b_3", "b3"}, {"b_4", "b4"}}}}));
    platform.Route("GET", kAccountPath, AccountAnswer());
    maker.ScriptDefault(StandInMakerServer::Answer::Silent());

    GuiProcess gui(dir);
    ASSERT_TRUE(WaitUntil([&] { return Contains(MakerActions(), "download_config"); }, 60s))
        << "the login never reached the account's settings";
    QElapsedTimer served;
    served.start();
    EXPECT_FALSE(FetchOverlayPage().empty()) << "the overlay is held by the set-up";
    EXPECT_LT(served.elapsed(), 2000);

    std::chrono::milliseconds took{};
    EXPECT_EQ(gui.SignalAndWait(SIGTERM, 15s, &took), 0);
    EXPECT_LT(took, 8s);
    const auto logs = LogFiles(dir);
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_EQ(ReadFile(logs[0]).find("Graceful shutdown timed out"), std::string::npos) << ReadFile(logs[0]);
}

// What the sqlcipher shell prints for `script` on `file`.
std::string Shell(const fs::path& file, const std::string& script)
{
    const fs::path input = file.parent_path() / "shell-input.sql";
    std::ofstream(input, std::ios::trunc) << script;
    FILE* shell = ::popen(("sqlcipher '" + file.string() + "' < '" + input.string() + "' 2>&1").c_str(), "r");
    std::string out;
    char buffer[256];
    while (shell && std::fgets(buffer, sizeof buffer, shell)) out += buffer;
    if (shell) ::pclose(shell);
    fs::remove(input);
    return out;
}

// Two starts in one folder, the user's sqlcipher shell reading the history
// file while each runs: the program keeps its lock on the file throughout,
// its files are its owner's alone, and the settings row is in the file
// after each quit.
TEST_F(LoggedInProgramTest, TwoStartsKeepTheirLockOnTheHistoryFileWhileAnotherProgramReadsIt)
{
    platform.Route("GET", kAccountPath, AccountAnswer());
    const fs::path history = dir / "database.sqlite";
    const std::string key = std::string("PRAGMA key = '") + kHistoryKey + "';\n";
    for (int start = 1; start <= 2; ++start) {
        SCOPED_TRACE(start);
        GuiProcess gui(dir);
        ASSERT_TRUE(WaitUntil([&] { return !platform.RequestsFor("/room/v1/Room/get_info").empty(); }, 60s));
        ASSERT_TRUE(WaitUntil([&] { return LockHolders(history).count(gui.Pid()) > 0; }, 30s))
            << "the program holds no lock on its history file";
        std::this_thread::sleep_for(3s);
        for (int look = 0; look < 3; ++look) {
            const std::string read = Shell(history, key + "SELECT count(*) FROM sqlite_master;\n");
            EXPECT_EQ(read.find("rror"), std::string::npos) << read;
            EXPECT_EQ(LockHolders(history).count(gui.Pid()), 1u) << "the program lost its lock on the file";
            EXPECT_TRUE(fs::exists(history.string() + "-wal")) << "the log was removed under the program";
            std::this_thread::sleep_for(1s);
        }
        for (const char* name : {"database.sqlite", "database.sqlite-wal", "database.sqlite-shm",
                                 "resourceDatabase.sqlite", "bili_cookie"}) {
            struct stat info {};
            if (::stat((dir / name).c_str(), &info) != 0) continue;
            EXPECT_EQ(info.st_mode & 077, 0u) << name;
        }
        // A reader open over the quit keeps the log from being removed: the
        // quit copies it into the file all the same.
        FILE* reader = ::popen(("sqlcipher '" + history.string() + "' > /dev/null 2>&1").c_str(), "w");
        ASSERT_NE(reader, nullptr);
        std::fputs((key + "SELECT count(*) FROM sqlite_master;\n").c_str(), reader);
        std::fflush(reader);
        EXPECT_TRUE(WaitUntil([&] { return LockHolders(history).size() > 1; })) << "the shell never opened the file";
        EXPECT_EQ(gui.SignalAndWait(SIGTERM, 15s), 0);
        std::error_code error;
        EXPECT_EQ(fs::file_size(history.string() + "-wal", error), 0u) << "the log was not copied into the file";
        ::pclose(reader);
        EXPECT_NE(StoredSettingsRow(), "");
    }
}

}  // namespace
