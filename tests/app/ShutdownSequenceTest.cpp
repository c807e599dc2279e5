// The shutdown ends the process itself, so each case runs in a child process
// (a death test): the exit code, the log file it leaves and what the maker's
// stand-in in the parent received are what counts. The logger is
// asynchronous there, as in the program.

#include "AccountManager.h"
#include "BiliLogin.h"
#include "BiliRequestHeader.h"
#include "BilibiliApi.h"
#include "BilibiliConfig.h"
#include "BilibiliConfigLoader.h"
#include "Config.h"
#include "DataBase.h"
#include "EncryptedDatabase.h"
#include "EncryptorUtil.h"
#include "Endpoints.h"
#include "Logger.h"
#include "PoolWaitCheck.h"
#include "PumpEventsUntil.h"
#include "ResourceDatabase.h"
#include "ServiceHooks.h"
#include "SettingsManager.h"
#include "ShutdownSequence.h"
#include "StandInLiveServer.h"
#include "StandInMakerServer.h"
#include "StandInPlatform.h"
#include "TestPki.h"
#include "User.h"
#include "WaitUntil.h"
#include "WbiSign.h"

#include <QCoreApplication>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/resource.h>
#include <unistd.h>
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// The child runs the test again from its start in a process of its own: it
// finds the parent's folder through the environment it inherits. Each suite
// removes the folder at its end; the next one makes it again.
std::filesystem::path LogFile(const std::string& name)
{
    constexpr const char* kVariable = "CORVALEN_SHUTDOWN_TEST_DIR";
    if (!std::getenv(kVariable)) {
        const auto dir = std::filesystem::temp_directory_path() / ("corvalen-shutdown-" + std::to_string(::getpid()));
        ::setenv(kVariable, dir.c_str(), 1);
    }
    const std::filesystem::path dir(std::getenv(kVariable));
    std::filesystem::create_directories(dir);
    return dir / name;
}

std::string ReadFile(const std::filesystem::path& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// In the child: the program's logger settings, writing to `file` (a lower
// level shows what the program logs as it goes well).
void StartProgramLogger(const std::filesystem::path& file, LogLevel level = LogLevel::Warning)
{
    Logger::Options options;
    options.file = file;
    options.level = level;
    options.asynchronous = true;
    Logger::Init(options);
}

class ShutdownSequenceTest : public ::testing::Test {
protected:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
    // Only the parent gets here: the children end in the shutdown.
    static void TearDownTestSuite()
    {
        std::error_code ignored;
        if (const char* dir = std::getenv("CORVALEN_SHUTDOWN_TEST_DIR")) std::filesystem::remove_all(dir, ignored);
    }
};

TEST_F(ShutdownSequenceTest, HangingStepIsEndedByTheWatchdogWithItsOwnCode)
{
    const auto log = LogFile("hang.txt");
    std::filesystem::remove(log);
    EXPECT_EXIT(
        {
            StartProgramLogger(log);
            ShutdownSequence::Configure({.steps = {[] { std::this_thread::sleep_for(std::chrono::hours(1)); }},
                                         .watchdogDelay = std::chrono::seconds(1)});
            ShutdownSequence::OnAboutToQuit();
        },
        ::testing::ExitedWithCode(ShutdownSequence::kWatchdogExitCode), "");
    const std::string text = ReadFile(log);
    EXPECT_NE(text.find("[ERROR]"), std::string::npos) << text;
    EXPECT_NE(text.find("Graceful shutdown timed out, forcing process termination."), std::string::npos) << text;
}

struct Ending {
    const char* name;
    int requestedCode;
    int exitCode;
};

class ShutdownEndingTest : public ShutdownSequenceTest, public ::testing::WithParamInterface<Ending> {};

// Every step runs in order, a failing step does not stop the rest, the
// records logged last reach the file, and the code asked for is the
// process's exit code.
TEST_P(ShutdownEndingTest, RunsEveryStepAndEndsWithTheCodeAskedFor)
{
    const Ending ending = GetParam();
    const auto log = LogFile(std::string(ending.name) + ".txt");
    std::filesystem::remove(log);
    EXPECT_EXIT(
        {
            StartProgramLogger(log);
            ShutdownSequence::SetExitCode(ending.requestedCode);
            ShutdownSequence::Configure(
                {.steps = {[] { LOG_ERROR("step one"); }, [] { throw std::runtime_error("step two failed"); },
                           [] {
                               // Many records just before the end: all must be written.
                               for (int i = 0; i < 2000; ++i) LOG_WARNING("step three record {}", i);
                           }},
                 .watchdogDelay = std::chrono::seconds(30)});
            ShutdownSequence::OnAboutToQuit();
        },
        ::testing::ExitedWithCode(ending.exitCode), "");
    const std::string text = ReadFile(log);
    const auto one = text.find("step one");
    const auto two = text.find("Shutdown step failed: step two failed");
    const auto last = text.find("step three record 1999");
    ASSERT_NE(one, std::string::npos) << text;
    ASSERT_NE(two, std::string::npos) << text;
    ASSERT_NE(last, std::string::npos) << "the last records were lost";
    EXPECT_LT(one, two);
    EXPECT_LT(two, last);
    EXPECT_EQ(text.find("Graceful shutdown timed out"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Codes, ShutdownEndingTest,
                         ::testing::Values(Ending{"normal", 0, 0}, Ending{"loadFailure", -1, 255}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- the maker requests of a quit ----

constexpr const char* kMakerPortVariable = "CORVALEN_SHUTDOWN_TEST_MAKER_PORT";
constexpr std::uint64_t kRobotUid = 5000000001ULL;
constexpr const char* kMixKey = "ea1db124af3c7062474693fa704f4ff8";
// The robot account's settings row as the child finds it.
constexpr const char* kStoredSettings =
    R"({"blacklistUids":[31],"canSignIn":false,"robotAuthorizationCode":"USER-CODE","roomId":6262,"roomIdChosen":true})";

// In the parent only (the child runs the test again from its start): the
// maker's stand-in, answering as `script` sets, published to the child
// through files and the environment.
void StartTheParentsMaker(std::optional<StandInMakerServer>& maker,
                          const std::function<void(StandInMakerServer&)>& script)
{
    if (!GTEST_FLAG_GET(internal_run_death_test).empty()) return;
    maker.emplace();
    script(*maker);
    std::ofstream(LogFile("maker.pem")) << maker->PublicKeyPem();
    std::ofstream(LogFile("maker-ca.pem")) << TestPki::Get().CaPem();
    ::setenv(kMakerPortVariable, maker->Port().c_str(), 1);
}

// In the child, in `workingDir`: the program's own wiring (application
// object, service hooks, a fixed mix key). Each process makes its own test
// CA: the child's (the live stream) and the parent's (the maker) are trusted.
void WireTheProgram(const std::filesystem::path& workingDir)
{
    const auto trusted = workingDir / "trusted.pem";
    std::ofstream(trusted) << TestPki::Get().CaPem() << ReadFile(LogFile("maker-ca.pem"));
    Endpoints::Get().Set("extraCaFile", trusted.string());
    static int argc = 1;
    static char name[] = "main_program_tests";
    static char* argv[] = {name, nullptr};
    new QCoreApplication(argc, argv);
    InstallServiceHooks();
    SetWbiMixKeyHook([] { return std::string(kMixKey); });
}

// In the child: the program's own wiring and the robot account with its
// stored settings (loaded as the start loads them unless `loadSettings` is
// false: the account answer came after the start stopped waiting for it),
// the live stream on a stand-in of the child's own, the maker client
// pointed at the parent's stand-in; the robot connected through BilibiliApi
// as the window connects it. Exits with 40 when the robot never connects.
void ConnectTheProgramsRobot(StandInLiveServer& live, const std::filesystem::path& workingDir, bool loadSettings)
{
    std::filesystem::create_directories(workingDir);
    std::filesystem::current_path(workingDir);
    WireTheProgram(workingDir);
    Endpoints::Get().Set("biliLiveApiHost", "127.0.0.1");
    Endpoints::Get().Set("biliLiveApiPort", live.Platform().Port());
    live.SetServerList({StandInLiveServer::Listed::Stream});
    auto& platform = BilibiliConfig::GetInstance();
    platform.SetRoomId(6262);
    platform.HandleAccountReply(
        nlohmann::json{{"code", 0}, {"data", {{"isLogin", true}, {"mid", kRobotUid}, {"uname", "robot"}}}}.dump());
    BiliRequestHeader::GetInstance().SetCookieFromJson({{"buvid3", "B3"},
                                                        {"buvid4", "B4"},
                                                        {"SESSDATA", "sess"},
                                                        {"bili_jct", "jct"},
                                                        {"sid", "sid1"},
                                                        {"DedeUserID", std::to_string(kRobotUid)},
                                                        {"DedeUserID__ckMd5", "md5"}});
    std::ifstream pem(LogFile("maker.pem"));
    std::stringstream key;
    key << pem.rdbuf();
    AccountManager::GetInstance().Init("127.0.0.1", std::getenv(kMakerPortVariable), key.str(),
                                       StandInMakerServer::kAppToken);
    if (!DataBase::GetInstance().SaveConfig(kRobotUid, kStoredSettings)) _exit(41);
    if (loadSettings && !Config::GetInstance().LoadSettings()) _exit(42);

    if (!BilibiliApi::GetInstance()->RunRobot() || !live.WaitForPackets(7, 1, std::chrono::seconds(20))) _exit(40);
}

constexpr const char* kHistoryKey = "shutdown test key";     // the history database's in the children
constexpr const char* kPictureKey = "shutdown picture key";  // the picture database's in the children

// In the child: the user's sqlcipher shell takes the write lock of `file`
// (keyed with `key`) and keeps it until the child ends, like a disk that
// takes no writes. Returns once it holds it: the shell says so itself, as a
// refused lock cannot be told from the program's own writer committing at
// that moment.
void HoldTheFilesLock(const char* file, const char* key)
{
    const auto said = std::filesystem::temp_directory_path() / ("corvalen-held-" + std::to_string(::getpid()));
    for (int attempt = 0; attempt < 5; ++attempt) {
        std::filesystem::remove(said);
        FILE* shell =
            ::popen((std::string("sqlcipher ") + file + " > /dev/null 2>&1").c_str(), "w");  // ends with the child
        if (!shell) _exit(43);
        // Waits 2 s for a commit of the moment (the program's writer making a
        // room's tables); stops, saying nothing, when the lock is not had.
        std::fputs((std::string(".bail on\nPRAGMA key = '") + key + "';\n.timeout 2000\nBEGIN IMMEDIATE;\n.once '" +
                    said.string() + "'\nSELECT 'held';\n")
                       .c_str(),
                   shell);
        std::fflush(shell);
        for (int i = 0; i < 300; ++i) {
            if (ReadFile(said) == "held\n") return;
            std::this_thread::sleep_for(10ms);
        }
        ::pclose(shell);  // it stopped without the lock: another shell tries
    }
    _exit(44);
}

// In the child: the history database is held so: the settings row and the
// rows queued before the quit wait on it until their busy time runs out,
// again and again.
void StallTheHistoryDatabase()
{
    {
        // The file's header, its tables and the rows handed over so far are
        // written first: its writer makes them, and a shell keying the file
        // before it has its header would take a cipher salt of its own.
        const PoolWaitCheck::GuiWaitAllowed setUp;
        if (!DataBase::FlushPending(10s, DataBase::Then::WriterGoesOn)) _exit(48);
    }
    HoldTheFilesLock("database.sqlite", kHistoryKey);
}

// In the child: two gift pictures fetched while another program holds the
// picture database's lock wait in memory for it.
void StallThePictureDatabase()
{
    Endpoints::Get().Set("resourceDatabaseKey", EncryptorUtil::Encrypt(kPictureKey));
    if (!ResourceDatabase::GetInstance().CreateTables()) _exit(45);
    {
        const PoolWaitCheck::GuiWaitAllowed setUp;
        if (!ResourceDatabase::GetInstance().CommitPending(10s)) _exit(45);  // the tables made before the lock
    }
    HoldTheFilesLock(ResourceDatabase::kFileName, kPictureKey);
    for (std::uint32_t id : {31u, 32u})
        if (!ResourceDatabase::GetInstance().AddGift(GiftImage{id, "gift", 1, "https://img/gift.gif", "R0lG"}))
            _exit(46);
}

struct MakerAnswering {
    const char* name;
    bool answers;
    bool diskStalls = false;
    bool closeUnanswered = false;  // the live stream never answers the robot's close
    bool settingsLoaded = true;
};

// The settings row of the robot account in the child's history database.
std::string StoredSettingsOfTheChild(const std::filesystem::path& workingDir)
{
    Endpoints::Get().Set("historyDatabaseKey", EncryptorUtil::Encrypt(kHistoryKey));
    auto database = EncryptedDatabase::Open((workingDir / "database.sqlite").string(), "historyDatabaseKey", "",
                                            EncryptedDatabase::Journal::WriteAheadLog);
    SQLite::Statement read(database, "SELECT jsonConfig FROM config WHERE uid = ?;");
    read.bind(1, static_cast<std::int64_t>(kRobotUid));
    return read.executeStep() ? read.getColumn(0).getString() : std::string();
}

class ShutdownMakerRequestsTest : public ShutdownSequenceTest, public ::testing::WithParamInterface<MakerAnswering> {};

// A quit with the robot connected: the offline report of the robot's stop
// and the settings upload of the save reach the maker's server before the
// process ends; a server that never answers holds the quit only for the
// bounded wait, well inside the watchdog's time, also while the disk takes
// no writes and the history rows' commit waits past its share, and while
// besides the live stream leaves the robot's close unanswered (the stop then
// waits for the close).
TEST_P(ShutdownMakerRequestsTest, QuitDeliversTheOfflineReportAndTheSettingsUpload)
{
    const MakerAnswering answering = GetParam();
    // The child runs this test again from its start: only the parent makes
    // the maker's stand-in, and the child finds it through the environment.
    std::optional<StandInMakerServer> maker;
    StartTheParentsMaker(maker, [&](StandInMakerServer& stand) {
        // Late: a quit that does not wait for the answers is over by then.
        stand.ScriptDefault(answering.answers ? StandInMakerServer::Answer::Payload(200).After(300ms)
                                              : StandInMakerServer::Answer::Silent());
    });
    const auto log = LogFile(std::string("maker-") + answering.name + ".txt");
    std::filesystem::remove(log);
    EXPECT_EXIT(
        {
            Endpoints::Get().Set("historyDatabaseKey", EncryptorUtil::Encrypt(kHistoryKey));
            StandInLiveServer live;
            if (answering.closeUnanswered) live.Stream().DeafAfterMessages(1);  // the auth packet is answered
            ConnectTheProgramsRobot(live, LogFile(std::string("work-") + answering.name), answering.settingsLoaded);
            StartProgramLogger(log, LogLevel::Info);
            if (answering.diskStalls) {
                StallTheHistoryDatabase();
                StallThePictureDatabase();
                // Each row waits out its busy time: two keep the batch open
                // past the quit's commit step.
                for (const char* text : {"queued before the quit", "queued behind it"})
                    DataBase::GetInstance().AddDanmaku(text, User(7, "viewer", 0, 1, 0, 0, "", 0));
            }
            ShutdownSequence::Configure({});  // the program's own steps, the 8 s watchdog
            ShutdownSequence::OnAboutToQuit();
        },
        ::testing::ExitedWithCode(0), "");
    ::unsetenv(kMakerPortVariable);

    std::vector<std::string> actions;
    for (const auto& request : maker->Requests()) actions.push_back(request.action);
    // A disk that takes no writes holds back neither; settings that were
    // never loaded are not saved at all.
    const std::vector<const char*> delivered = answering.settingsLoaded
                                                   ? std::vector<const char*>{"sync_offline", "upload_config"}
                                                   : std::vector<const char*>{"sync_offline"};
    for (const char* action : delivered)
        EXPECT_NE(std::find(actions.begin(), actions.end(), action), actions.end())
            << action << " never arrived; " << actions.size() << " requests";
    if (!answering.settingsLoaded) {
        EXPECT_EQ(std::find(actions.begin(), actions.end(), "upload_config"), actions.end())
            << "the defaults went out over the account's settings";
        EXPECT_EQ(std::find(actions.begin(), actions.end(), "set_authorization_code"), actions.end());
        EXPECT_EQ(StoredSettingsOfTheChild(LogFile(std::string("work-") + answering.name)), kStoredSettings);
    }
    for (const auto& request : maker->Requests()) {
        if (request.action == "sync_offline") { EXPECT_EQ(request.data, "6262"); }
        if (request.action == "upload_config") { EXPECT_EQ(request.uid, kRobotUid); }
    }
    // The answers were read before the end: their completions logged them.
    const std::string text = ReadFile(log);
    EXPECT_EQ(text.find("Async Offline successful") != std::string::npos, answering.answers) << text;
    EXPECT_EQ(text.find("Config uploaded successfully") != std::string::npos,
              answering.answers && answering.settingsLoaded)
        << text;
    EXPECT_EQ(text.find("Maker requests of the shutdown still unanswered") != std::string::npos, !answering.answers)
        << text;
    EXPECT_EQ(text.find("Graceful shutdown timed out"), std::string::npos) << text;
    EXPECT_EQ(text.find("History rows not committed") != std::string::npos, answering.diskStalls) << text;
    // The forced end says how many rows it loses, in a line written before the log ends.
    EXPECT_EQ(text.find("rows still wait, lost if the process ends now") != std::string::npos, answering.diskStalls)
        << text;
    // So does the line for the gift pictures, kept only in memory, that the forced end loses.
    EXPECT_EQ(text.find("2 of them are gift pictures, fetched again when next needed") != std::string::npos,
              answering.diskStalls)
        << text;
    if (answering.closeUnanswered) {
        EXPECT_NE(text.find("The socket was closed due to a timeout"), std::string::npos) << "the close was answered\n"
                                                                                          << text;
    }
}

INSTANTIATE_TEST_SUITE_P(Maker, ShutdownMakerRequestsTest,
                         ::testing::Values(MakerAnswering{"answers", true}, MakerAnswering{"silent", false},
                                           MakerAnswering{"silent_stalled_disk", false, true},
                                           MakerAnswering{"silent_stalled_disk_unanswered_close", false, true, true},
                                           MakerAnswering{"settings_never_loaded", true, false, false, false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

namespace {

// Two edits just before a quit that takes all of its time (the live stream
// leaves the robot's close unanswered and another program holds the
// history file): the first edit's upload is out, the second waits for its
// answer, which comes in 300 ms. The waiting upload leaves once that answer
// is in, while the quit still waits for the robot and the disk, so the
// maker's copy is the latest document, not the one before it.
TEST_F(ShutdownSequenceTest, UploadWaitingAtTheQuitLeavesWhenTheOneOutIsAnswered)
{
    std::optional<StandInMakerServer> maker;
    StartTheParentsMaker(maker, [&](StandInMakerServer& stand) {
        stand.ScriptDefault(StandInMakerServer::Answer::Payload(200).After(300ms));
    });
    const auto log = LogFile("maker-edited-before-the-quit.txt");
    std::filesystem::remove(log);
    EXPECT_EXIT(
        {
            Endpoints::Get().Set("historyDatabaseKey", EncryptorUtil::Encrypt(kHistoryKey));
            StandInLiveServer live;
            live.Stream().DeafAfterMessages(1);
            ConnectTheProgramsRobot(live, LogFile("work-edited-before-the-quit"), true);
            StartProgramLogger(log, LogLevel::Info);
            StallTheHistoryDatabase();
            auto& settings = Config::GetInstance();
            settings.SetThanksFocusWord("first edit");
            settings.SetThanksShareWord("second edit");
            ShutdownSequence::Configure({});
            ShutdownSequence::OnAboutToQuit();
        },
        ::testing::ExitedWithCode(0), "");
    ::unsetenv(kMakerPortVariable);

    std::string last;
    for (const auto& request : maker->Requests())
        if (request.action == "upload_config") last = request.data;
    EXPECT_NE(last.find("first edit"), std::string::npos) << last;
    EXPECT_NE(last.find("second edit"), std::string::npos) << "the maker keeps an older document: " << last << "\n"
                                                           << ReadFile(log);
}

// A new robot code asked for just before the quit: the maker takes it only
// after the quit's save, while the quit waits. The quit keeps it all the
// same: the row the next start reads and the maker's copy hold the code the
// maker registered, so the next start registers no other.
TEST_F(ShutdownSequenceTest, CodeTheMakerTakesWhileTheQuitWaitsIsKept)
{
    std::optional<StandInMakerServer> maker;
    StartTheParentsMaker(maker, [&](StandInMakerServer& stand) {
        stand.Script("set_authorization_code", StandInMakerServer::Answer::Payload(200).After(1200ms));
    });
    const auto log = LogFile("maker-code-at-the-quit.txt");
    const auto work = LogFile("work-code-at-the-quit");
    std::filesystem::remove(log);
    EXPECT_EXIT(
        {
            Endpoints::Get().Set("historyDatabaseKey", EncryptorUtil::Encrypt(kHistoryKey));
            StandInLiveServer live;
            ConnectTheProgramsRobot(live, work, true);
            StartProgramLogger(log, LogLevel::Info);
            BilibiliConfig::GetInstance().SetRobotLiveRoomId(kRobotUid, 6262);
            if (!Config::GetInstance().FreshRobotAuthorizationCodeInBackground(nullptr)) _exit(47);
            ShutdownSequence::Configure({});
            ShutdownSequence::OnAboutToQuit();
        },
        ::testing::ExitedWithCode(0), "");
    ::unsetenv(kMakerPortVariable);

    std::string registered;
    std::string uploaded;
    for (const auto& request : maker->Requests()) {
        if (request.action == "set_authorization_code") registered = request.data;
        if (request.action == "upload_config") uploaded = request.data;
    }
    const auto row = nlohmann::json::parse(StoredSettingsOfTheChild(work), nullptr, false);
    ASSERT_TRUE(row.is_object()) << StoredSettingsOfTheChild(work);
    const std::string code = row.value("robotAuthorizationCode", "");
    EXPECT_NE(code, "USER-CODE") << "the code the maker took was not kept\n" << ReadFile(log);
    EXPECT_EQ(code.size(), 32u) << code;
    EXPECT_NE(registered.find(code), std::string::npos) << registered;
    EXPECT_NE(uploaded.find(code), std::string::npos) << "the maker's copy holds another code: " << uploaded;
}

// A new robot code asked for while the robot's live room is not known yet
// (its profile unanswered), and the quit begins before the profile answers.
// The registration ends with the run: the profile's answer during the quit
// registers no code with the maker, which no settings row would get; the
// row keeps the code it had.
TEST_F(ShutdownSequenceTest, CodeRegistrationWaitingForTheRobotsRoomAtTheQuitRegistersNothing)
{
    std::optional<StandInMakerServer> maker;
    StartTheParentsMaker(
        maker, [&](StandInMakerServer& stand) { stand.ScriptDefault(StandInMakerServer::Answer::Payload(200)); });
    const auto log = LogFile("code-waiting-for-the-room.txt");
    const auto work = LogFile("work-code-waiting-for-the-room");
    std::filesystem::remove(log);
    std::filesystem::remove_all(work);
    EXPECT_EXIT(
        {
            Endpoints::Get().Set("historyDatabaseKey", EncryptorUtil::Encrypt(kHistoryKey));
            StandInLiveServer live;
            auto& platform = BilibiliConfig::GetInstance();
            platform.SetRobotLiveRoomId(kRobotUid, 6262);  // the start asks for no profile
            ConnectTheProgramsRobot(live, work, true);
            StartProgramLogger(log, LogLevel::Info);
            // The robot's profile answers when this child says so.
            static std::mutex mutex;
            static std::vector<BilibiliConfigLoader::ProfileDone> asked;
            BilibiliConfigLoader::SetProfileLookupHook([](std::uint64_t, BilibiliConfigLoader::ProfileDone done) {
                std::lock_guard lock(mutex);
                asked.push_back(std::move(done));
            });
            platform.SetRobotLiveRoomId(kRobotUid, 0);
            if (!Config::GetInstance().FreshRobotAuthorizationCodeInBackground(nullptr)) _exit(47);
            if (!WaitUntil([] {
                    std::lock_guard lock(mutex);
                    return !asked.empty();
                }))
                _exit(48);
            std::thread([] {
                // The quit has begun once its steps have a deadline.
                if (!WaitUntil([] { return ShutdownSequence::WaitLimit(1h) < 1h; }, 20s)) _exit(49);
                std::vector<BilibiliConfigLoader::ProfileDone> answers;
                {
                    std::lock_guard lock(mutex);
                    answers.swap(asked);
                }
                User robot;
                robot.FromJson(nlohmann::json{
                    {"mid", kRobotUid}, {"name", "robot"}, {"face", ""}, {"live_room", {{"roomid", 6262}}}});
                for (const auto& answer : answers) answer(robot);
            }).detach();
            ShutdownSequence::Configure({});
            ShutdownSequence::OnAboutToQuit();
        },
        ::testing::ExitedWithCode(0), "");
    ::unsetenv(kMakerPortVariable);

    for (const auto& request : maker->Requests())
        EXPECT_NE(request.action, "set_authorization_code") << request.data << "\n" << ReadFile(log);
    const auto row = nlohmann::json::parse(StoredSettingsOfTheChild(work), nullptr, false);
    ASSERT_TRUE(row.is_object()) << StoredSettingsOfTheChild(work);
    EXPECT_EQ(row.value("robotAuthorizationCode", ""), "USER-CODE") << row.dump();
}

}  // namespace

namespace {

constexpr const char* kOlderRow = R"({"roomId":5151,"roomIdChosen":true,"thanksGiftTimeout":4,"timestamp":7})";

// In the child: what the sqlcipher shell prints for `script` on the history file.
std::string HistoryShell(const std::string& script)
{
    FILE* shell = ::popen(("sqlcipher database.sqlite 2>&1 <<'END'\nPRAGMA key = '" + std::string(kHistoryKey) +
                           "';\n" + script + "END\n")
                              .c_str(),
                          "r");
    std::string output;
    char buffer[256];
    while (shell && std::fgets(buffer, sizeof buffer, shell)) output += buffer;
    if (shell) ::pclose(shell);
    return output;
}

// In the child: whether a robot's auth packet asked for `room`.
bool JoinedRoom(const StandInLiveServer& live, std::uint64_t room, std::size_t connections)
{
    if (!live.WaitForPackets(7, connections, std::chrono::seconds(20))) return false;
    const auto auths = live.Packets(7);
    return auths.back().second.body.find("\"roomid\":" + std::to_string(room)) != std::string::npos;
}

// How the user's sqlcipher shell holds the history file at the start.
struct ShellHold {
    const char* name;
    const char* begin;
    bool readable;  // the settings row can be read meanwhile
};

// In the child: the whole run of the test below, ending in the quit.
void RunOnAnOlderHistoryFileHeldAtTheStart(const std::filesystem::path& work, const std::filesystem::path& log,
                                           const ShellHold& hold)
{
    std::filesystem::create_directories(work);
    std::filesystem::current_path(work);
    StartProgramLogger(log, LogLevel::Info);
    Endpoints::Get().Set("historyDatabaseKey", EncryptorUtil::Encrypt(kHistoryKey));
    if (HistoryShell("CREATE TABLE config (uid INTEGER PRIMARY KEY, jsonConfig TEXT);\n"
                     "INSERT INTO config VALUES (" +
                     std::to_string(kRobotUid) + ", '" + kOlderRow + "');\nPRAGMA journal_mode;\n") != "delete\n")
        _exit(50);
    FILE* reader = ::popen("sqlcipher database.sqlite > /dev/null 2>&1", "w");  // ends with the child
    if (!reader) _exit(51);
    std::fputs((std::string("PRAGMA key = '") + kHistoryKey + "';\n.timeout 10000\n" + hold.begin).c_str(), reader);
    std::fflush(reader);
    for (int i = 0; HistoryShell(".timeout 0\nBEGIN EXCLUSIVE;\n").find("locked") == std::string::npos; ++i)
        if (i == 500) _exit(52);

    StandInLiveServer live;
    for (const char* host : {"biliApiHost", "biliLiveApiHost"}) Endpoints::Get().Set(host, "127.0.0.1");
    for (const char* port : {"biliApiPort", "biliLiveApiPort"}) Endpoints::Get().Set(port, live.Platform().Port());
    live.SetServerList({StandInLiveServer::Listed::Stream});
    live.Platform().Route(
        "GET", "/x/web-interface/nav",
        StandInPlatform::Json({{"code", 0}, {"data", {{"isLogin", true}, {"mid", kRobotUid}, {"uname", "robot"}}}}));
    live.Platform().Route("GET", "/room/v1/Room/get_info",
                          StandInPlatform::Json({{"code", 0},
                                                 {"msg", "ok"},
                                                 {"message", "ok"},
                                                 {"data",
                                                  {{"uid", 777},
                                                   {"attention", 10},
                                                   {"online", 20},
                                                   {"live_status", 1},
                                                   {"parent_area_id", 1},
                                                   {"area_id", 2}}}}));
    WireTheProgram(work);
    if (!BiliLogin::StoreCookieFile("bili_cookie", {{"buvid3", "B3"},
                                                    {"buvid4", "B4"},
                                                    {"SESSDATA", "sess"},
                                                    {"bili_jct", "jct"},
                                                    {"sid", "sid1"},
                                                    {"DedeUserID", std::to_string(kRobotUid)},
                                                    {"DedeUserID__ckMd5", "md5"}}))
        _exit(53);
    std::ifstream pem(LogFile("maker.pem"));
    std::stringstream key;
    key << pem.rdbuf();
    AccountManager::GetInstance().Init("127.0.0.1", std::getenv(kMakerPortVariable), key.str(),
                                       StandInMakerServer::kAppToken);

    // The start, as the window makes it, while the shell reads.
    auto& api = *BilibiliApi::GetInstance();
    auto& settings = Config::GetInstance();
    auto& window = *SettingsManager::Instance();
    if (!api.Init()) _exit(54);
    if (hold.readable) {
        if (settings.GetRoomId() != 5151 || !settings.IsRoomIdChosen()) _exit(55);
        // The join is posted to the window's thread.
        if (!PumpEventsUntil([&] { return !live.Packets(7).empty(); }, std::chrono::seconds(30))) _exit(58);
        if (!JoinedRoom(live, 5151, 1)) _exit(56);
    } else {
        if (api.RobotIsRunning()) _exit(55);
        // The window is told why the settings wait.
        const QString held = QString::fromUtf8(SettingsManager::kSettingsHeld);
        if (!PumpEventsUntil([&] { return window.SettingsNotice() == held; }, std::chrono::seconds(30))) _exit(59);
    }
    // The window's edits while the shell holds the file, one "+" on the
    // delay shown among them: made on the streamer's settings where they
    // could be read, and not made on the defaults where they could not.
    window.SetThanksGiftTimeout(window.GetThanksGiftTimeout() + 1);
    window.SetThanksFocusWord(QStringLiteral("edited while the shell holds the file"));

    std::fputs("COMMIT;\n", reader);
    ::pclose(reader);
    // Read once the file frees: the window's thread applies the settings
    // and joins the chosen room.
    if (!PumpEventsUntil([&] { return !live.Packets(7).empty(); }, std::chrono::seconds(30))) _exit(58);
    if (!JoinedRoom(live, 5151, 1)) _exit(56);
    // 连接 another room, as the main page does, and one more edit.
    api.StopRobot();
    settings.SetRoomId(21452505);
    settings.MarkRoomIdChosen();
    if (!api.RunRobot() || !JoinedRoom(live, 21452505, 2)) _exit(57);
    window.SetCanThanksBlindBox(true);
    ShutdownSequence::Configure({});
    ShutdownSequence::OnAboutToQuit();
}

class OlderHistoryFileTest : public ShutdownSequenceTest, public ::testing::WithParamInterface<ShellHold> {};

// An older history file (rollback journal, as earlier versions kept it)
// that the user's sqlcipher shell holds as the program starts (keyed with
// the program's own key): the start neither waits for it on the window's
// thread nor takes the settings for unreadable. A read of the shell (BEGIN;
// SELECT ...; held open) or its write leaves the settings read and the
// chosen live room joined at once; with the file locked whole the window
// says the settings wait for another program, and they are read, and the
// room joined, once it frees. The window's edits while the shell holds the
// file are made on the streamer's settings when they could be read (the
// stored delay 4 becomes 5), and none is made on the defaults when they
// could not (the row keeps 4, not the 11 of a "+" on the default 10). A
// connect to another room and an edit made after the shell left are in the
// settings row after the quit.
TEST_P(OlderHistoryFileTest, HeldByAnotherProgramAtTheStartKeepsTheRunsEdits)
{
    const ShellHold hold = GetParam();
    std::optional<StandInMakerServer> maker;
    StartTheParentsMaker(
        maker, [&](StandInMakerServer& stand) { stand.ScriptDefault(StandInMakerServer::Answer::Payload(200)); });
    const auto log = LogFile(std::string("older-file-") + hold.name + ".txt");
    const auto work = LogFile(std::string("work-older-file-") + hold.name);
    std::filesystem::remove(log);
    std::filesystem::remove_all(work);
    EXPECT_EXIT(RunOnAnOlderHistoryFileHeldAtTheStart(work, log, hold), ::testing::ExitedWithCode(0), "");
    ::unsetenv(kMakerPortVariable);

    const std::string text = ReadFile(log);
    const auto row = nlohmann::json::parse(StoredSettingsOfTheChild(work), nullptr, false);
    ASSERT_TRUE(row.is_object()) << StoredSettingsOfTheChild(work) << "\n" << text;
    EXPECT_EQ(row.value("roomId", 0), 21452505) << row.dump() << "\n" << text;
    EXPECT_TRUE(row.value("roomIdChosen", false)) << row.dump();
    EXPECT_TRUE(row.value("canThanksBlindBox", false)) << row.dump();
    EXPECT_EQ(row.value("thanksGiftTimeout", 0), hold.readable ? 5 : 4) << row.dump();
    EXPECT_EQ(row.value("thanksFocusNotice", ""), hold.readable ? "edited while the shell holds the file" : "")
        << row.dump();
    EXPECT_EQ(text.find("are lost"), std::string::npos) << text;
    EXPECT_FALSE(row.contains("settingsProvisional")) << row.dump();
    EXPECT_EQ(text.find("could not be read"), std::string::npos) << text;
    EXPECT_EQ(text.find("is not stored"), std::string::npos) << text;
    EXPECT_EQ(text.find("Graceful shutdown timed out"), std::string::npos) << text;
}

INSTANTIATE_TEST_SUITE_P(Shell, OlderHistoryFileTest,
                         ::testing::Values(ShellHold{"reading", "BEGIN;\nSELECT count(*) FROM config;\n", true},
                                           ShellHold{"writing", "BEGIN IMMEDIATE;\nDELETE FROM config WHERE uid = 0;\n",
                                                     true},
                                           ShellHold{"locking", "BEGIN EXCLUSIVE;\n", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// In the child: the robot connected on the account's stored settings, then
// the user's sqlcipher shell takes the history file's write lock for good
// and the window makes an edit (canSignIn, stored false). Exits 60 when the
// window is not told before the end that the edit is not in the history
// file, 61 when it is told so of settings that are.
void QuitWithAnEditWaitingForTheHistoryFile(const std::filesystem::path& work, const std::filesystem::path& log)
{
    Endpoints::Get().Set("historyDatabaseKey", EncryptorUtil::Encrypt(kHistoryKey));
    StandInLiveServer live;
    ConnectTheProgramsRobot(live, work, true);
    StartProgramLogger(log);
    auto& window = *SettingsManager::Instance();
    {
        const PoolWaitCheck::GuiWaitAllowed setUp;
        if (!DataBase::FlushPending()) _exit(62);  // the settings read are in the row
    }
    if (!window.UnstoredEditsNotice().isEmpty()) _exit(61);
    StallTheHistoryDatabase();
    window.SetCanSignIn(true);
    if (window.UnstoredEditsNotice() != QString::fromUtf8(SettingsManager::kEditsWaiting)) _exit(60);
    ShutdownSequence::Configure({});  // the program's own steps, the 8 s watchdog
    ShutdownSequence::OnAboutToQuit();
}

// In the child, while it lives: no file of the process may grow by a byte
// (the limit a full disk or a quota sets; root is held to it too). A write
// past it fails (EFBIG) rather than end the process (SIGXFSZ).
class FilesRefuseToGrow {
public:
    FilesRefuseToGrow()
    {
        Logger::Flush();  // the lines so far are in the log file
        if (::getrlimit(RLIMIT_FSIZE, &before_) != 0) _exit(64);
        signalBefore_ = std::signal(SIGXFSZ, SIG_IGN);
        const rlimit none{0, before_.rlim_max};
        if (::setrlimit(RLIMIT_FSIZE, &none) != 0) _exit(64);
    }
    ~FilesRefuseToGrow()
    {
        if (::setrlimit(RLIMIT_FSIZE, &before_) != 0) _exit(64);
        std::signal(SIGXFSZ, signalBefore_);
    }
    FilesRefuseToGrow(const FilesRefuseToGrow&) = delete;
    FilesRefuseToGrow& operator=(const FilesRefuseToGrow&) = delete;

private:
    rlimit before_{};
    void (*signalBefore_)(int) = SIG_DFL;
};

// In the child: the robot connected on the account's stored settings, then
// the history file refuses the window's edit (canSignIn, stored false): its
// write fails for good, no other program in sight. Exits 60 when the window
// does not say, once the write failed, that the edit could not be stored
// (it blames another program's hold instead), 61 when it says anything of
// settings that are stored. The file takes writes again for the quit, so
// that its log can be read.
void QuitWithAnEditTheHistoryFileRefused(const std::filesystem::path& work, const std::filesystem::path& log)
{
    Endpoints::Get().Set("historyDatabaseKey", EncryptorUtil::Encrypt(kHistoryKey));
    StandInLiveServer live;
    ConnectTheProgramsRobot(live, work, true);
    StartProgramLogger(log);
    auto& window = *SettingsManager::Instance();
    Config& settings = Config::GetInstance();
    {
        const PoolWaitCheck::GuiWaitAllowed setUp;
        if (!DataBase::FlushPending()) _exit(62);  // the settings read are in the row
    }
    if (!window.UnstoredEditsNotice().isEmpty()) _exit(61);
    QString notice;
    {
        const FilesRefuseToGrow refusing;
        window.SetCanSignIn(true);
        {
            const PoolWaitCheck::GuiWaitAllowed setUp;
            DataBase::FlushPending(10s, DataBase::Then::WriterGoesOn);  // the row's write has ended
        }
        settings.RunPostedUntil([&] { return settings.GetEditsState() != Config::EditsState::Waiting; }, 5s);
        notice = window.UnstoredEditsNotice();
    }
    if (notice != QString::fromUtf8(SettingsManager::kEditsNotStored)) _exit(60);
    ShutdownSequence::Configure({});  // the program's own steps, the 8 s watchdog
    ShutdownSequence::OnAboutToQuit();
}

}  // namespace

// A quit while an edit waits behind another program's lock on the history
// file that lasts past the end: the window says, before the end, that the
// edit is not stored yet and is lost if the program ends now; the quit's log
// says the settings change was lost; the row keeps what it held.
TEST_F(ShutdownSequenceTest, AnEditWaitingForAnotherProgramAtTheQuitIsSaidInTheWindowAndTheLog)
{
    std::optional<StandInMakerServer> maker;
    StartTheParentsMaker(
        maker, [&](StandInMakerServer& stand) { stand.ScriptDefault(StandInMakerServer::Answer::Payload(200)); });
    const auto log = LogFile("edit-waiting.txt");
    const auto work = LogFile("work-edit-waiting");
    std::filesystem::remove(log);
    std::filesystem::remove_all(work);
    EXPECT_EXIT(QuitWithAnEditWaitingForTheHistoryFile(work, log), ::testing::ExitedWithCode(0), "");
    ::unsetenv(kMakerPortVariable);

    const std::string text = ReadFile(log);
    EXPECT_NE(text.find("the settings row is among them: the last settings change is lost"), std::string::npos) << text;
    EXPECT_EQ(text.find("Graceful shutdown timed out"), std::string::npos) << text;
    const auto row = nlohmann::json::parse(StoredSettingsOfTheChild(work), nullptr, false);
    ASSERT_TRUE(row.is_object()) << StoredSettingsOfTheChild(work);
    EXPECT_FALSE(row.value("canSignIn", true)) << row.dump();
}

// A settings write the history file refuses (a full disk, a read-only or
// broken file) is no other program's hold: the window says the edit could
// not be stored rather than that another program holds the file. The quit
// tries the refused text once more: the file takes writes again by then
// (space freed), so the row holds the edit and nothing is said lost.
TEST_F(ShutdownSequenceTest, AnEditTheHistoryFileRefusedIsSaidAsNotStoredAndTriedAgainAtTheQuit)
{
    std::optional<StandInMakerServer> maker;
    StartTheParentsMaker(
        maker, [&](StandInMakerServer& stand) { stand.ScriptDefault(StandInMakerServer::Answer::Payload(200)); });
    const auto log = LogFile("edit-refused.txt");
    const auto work = LogFile("work-edit-refused");
    std::filesystem::remove(log);
    std::filesystem::remove_all(work);
    EXPECT_EXIT(QuitWithAnEditTheHistoryFileRefused(work, log), ::testing::ExitedWithCode(0), "");
    ::unsetenv(kMakerPortVariable);

    const std::string text = ReadFile(log);
    EXPECT_EQ(text.find("Settings changes of this run are lost at the quit"), std::string::npos) << text;
    EXPECT_EQ(text.find("Graceful shutdown timed out"), std::string::npos) << text;
    const auto row = nlohmann::json::parse(StoredSettingsOfTheChild(work), nullptr, false);
    ASSERT_TRUE(row.is_object()) << StoredSettingsOfTheChild(work);
    EXPECT_TRUE(row.value("canSignIn", false)) << row.dump();
}
