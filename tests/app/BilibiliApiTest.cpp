// The platform API object against the stand-in platform: start-up with and
// without a login cookie, the settings document, QR login and its picture,
// and the robot's life from the window's side.

#include "BilibiliApi.h"

#include "AccountManager.h"
#include "BiliLiveSession.h"
#include "BiliLogin.h"
#include "BiliRequestHeader.h"
#include "BilibiliConfig.h"
#include "BilibiliConfigLoader.h"
#include "CommandSinks.h"
#include "Config.h"
#include "DanmakuModel.h"
#include "DataBase.h"
#include "EncryptorUtil.h"
#include "Endpoints.h"
#include "EntityPool.h"
#include "GiftDisplayServer.h"
#include "HeldWriteLock.h"
#include "IoManager.h"
#include "LiveMessageFeeder.h"
#include "LogCapture.h"
#include "ManualClock.h"
#include "MessageDeque.h"
#include "PkOppositeHomepage.h"
#include "PoolBarrier.h"
#include "PoolProbe.h"
#include "PoolWaitCheck.h"
#include "ProcessingMessageThreadPool.h"
#include "QtTestLoop.h"
#include "ResourceDatabase.h"
#include "RobotHooks.h"
#include "ScopedClock.h"
#include "ScratchWorkingDirectory.h"
#include "ServiceHooks.h"
#include "SettingComboModel.h"
#include "SettingsReloadNotice.h"
#include "SettingsSync.h"
#include "SharedThreadPool.h"
#include "StandInLiveServer.h"
#include "StandInMakerServer.h"
#include "StandInPlatform.h"
#include "StoringDanmakuCommand.h"
#include "WaitUntil.h"

#include <QImage>
#include <QThread>
#include <QTimer>
#include <QWebSocket>

#include <gtest/gtest.h>
#include <boost/asio/post.hpp>

#include <sys/stat.h>
#include <cctype>
#include <cstdio>
#include <limits>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

using nlohmann::json;
using namespace std::chrono_literals;

namespace {

constexpr std::uint64_t kRobotUid = 5000000001ULL;
constexpr const char* kDanmuInfoPath = "/xlive/web-room/v1/index/getDanmuInfo";
// The history database's key, known to the sqlcipher shell.
constexpr const char* kHistoryKey = "api test history key";

// Every test runs in a scratch working directory: cookie file, databases,
// "login.png" and "configure.json" land there.
class ApiEnvironment : public ScratchWorkingDirectory {
public:
    ApiEnvironment() : ScratchWorkingDirectory("corvalen-api-") {}
    void SetUp() override
    {
        ScratchWorkingDirectory::SetUp();
        Endpoints::Get().Set("historyDatabaseKey", EncryptorUtil::Encrypt(kHistoryKey));
        TestApplication();
        InstallServiceHooks();
    }
};

const auto* gScratch = ::testing::AddGlobalTestEnvironment(new ApiEnvironment);

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

json Nav(bool loggedIn, std::uint64_t uid)
{
    return {{"code", 0},
            {"data",
             {{"isLogin", loggedIn},
              {"mid", uid},
              {"uname", "robot"},
              {"face", "https://i0.hdslb.com/face.jpg"},
              {"wbi_img",
               {{"img_url", "https://i0.hdslb.com/bfs/wbi/7cd084941338484aae1ad9425b84077c.png"},
                {"sub_url", "https://i0.hdslb.com/bfs/wbi/4932caff0ff746eab6f01bf08b70ac45.png"}}}}}};
}

json RoomReply(std::uint64_t owner, bool living)
{
    return {{"code", 0},
            {"msg", "ok"},
            {"message", "ok"},
            {"data",
             {{"uid", owner},
              {"attention", 10},
              {"online", 20},
              {"live_status", living ? 1 : 0},
              {"parent_area_id", 1},
              {"area_id", 2}}}};
}

const json kCookie = {{"buvid3", "B3"},           {"buvid4", "B4"}, {"SESSDATA", "sess-value"},
                      {"bili_jct", "csrf-value"}, {"sid", "sid1"},  {"DedeUserID", "5000000001"},
                      {"DedeUserID__ckMd5", "ck"}};

class BilibiliApiTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (const char* file : {"bili_cookie", "configure.json", "login.png"}) std::filesystem::remove_all(file);
        platform_.Route("GET", "/x/web-interface/nav", StandInPlatform::Json(Nav(true, kRobotUid)));
        platform_.Route("GET", "/room/v1/Room/get_info", StandInPlatform::Json(RoomReply(owner_, false)));
        // Any account's own profile, which a code registration waits for:
        // a profile not had is asked again for as long as the run lasts.
        platform_.Route("GET", "/x/space/wbi/acc/info", [](const RecordedRequest& request) {
            const auto mid = std::stoull(request.Query("mid").value_or("0"));
            return StandInPlatform::Json(
                {{"code", 0},
                 {"data", {{"mid", mid}, {"name", "robot"}, {"face", ""}, {"live_room", {{"roomid", 70}}}}}});
        });
        InstallFixtureHooks();
        BilibiliConfig::GetInstance().SetRobotLiveRoomId(0, 0);  // no robot's room known from a test before
        // From here this thread plays the window's: a wait on it outside
        // Init's documented one aborts the run, naming the caller.
        PoolWaitCheck::WatchGuiThread();
        PoolWaitCheck::AbortOnGuiWait(true);
    }
    void TearDown() override
    {
        PoolWaitCheck::AbortOnGuiWait(false);
        // A test's own hooks may hold its locals, gone by now: what still
        // runs after its body (the registrations ended below, their saves and
        // uploads) meets the fixture's hooks instead.
        InstallFixtureHooks();
        SettingsSync::SetRegisterCodeHook([](const std::string&, const std::string&) {
            return std::optional(MakerAnswer{200, "ok", ""});
        });
        // The registrations a load asked for end in their test: the next one
        // depends on their results, which come back to this thread.
        EXPECT_TRUE(Config::GetInstance().WaitForCodeRegistration(std::chrono::seconds(10)));
        InstallServiceHooks();
    }

    // The maker's hooks of every test, holding nothing but the fixture.
    void InstallFixtureHooks()
    {
        SettingsSync::SetRearmTimedDanmakuHook([this](const std::vector<std::int32_t>&) { ++rearms_; });
        SettingsSync::SetDownloadHook([this](std::uint64_t uid, std::chrono::milliseconds) {
            downloads_.push_back(uid);
            return std::optional<MakerAnswer>();
        });
        SettingsSync::SetUploadHook([](std::uint64_t, const std::string&, SettingsSync::UploadDone) {});
    }

    // Init hands the start's answers to its session: the session's handling
    // and what it tells the window (its notice, the join) run here.
    static bool SettleStart() { return WaitBehindPool(GetBackgroundLane(), 3) && PumpPostedEvents(); }

    // A new login code as the page gets it: asked for, then announced.
    static QUrl NewLoginCode(BilibiliApi& api)
    {
        bool answered = false;
        QObject receiver;
        QObject::connect(&api, &BilibiliApi::loginQRCodeChanged, &receiver, [&] { answered = true; });
        api.RequestLoginQRCode();
        if (!PumpEventsUntil([&] { return answered; })) return {};
        return api.loginQRCode();
    }

    static std::optional<RecordedRequest> Last(const std::vector<RecordedRequest>& requests)
    {
        return requests.empty() ? std::nullopt : std::optional(requests.back());
    }

    // The stored settings row of an account (the settings table comes with the history tables).
    static bool StoreSettingsRow(std::uint64_t uid, const std::string& document)
    {
        return DataBase::GetInstance().CreateTables() && DataBase::GetInstance().SaveConfig(uid, document);
    }

    // A history table of the room configured now answers writes.
    static bool HistoryTablesExist()
    {
        const PoolWaitCheck::GuiWaitAllowed testsOwnLook;
        User viewer;
        viewer.SetUid(1);
        viewer.SetUname("viewer");
        // Rows are committed in batches: commit, then look for the row.
        auto& database = DataBase::GetInstance();
        database.AddDanmaku("check", viewer);
        DataBase::FlushPending();
        const auto found = database.GetDanmakusByContent(0, std::numeric_limits<std::int64_t>::max(), "check");
        return found && !found->empty();
    }

    // The passport's poll reply confirming the scan of `uid`, its cookies marked by `mark`.
    static StandInHttpServer::Reply ConfirmedPoll(std::uint64_t uid, const std::string& mark)
    {
        auto confirmed = StandInPlatform::Json({{"code", 0}, {"data", {{"code", 0}}}});
        for (const std::string& piece :
             {"SESSDATA=sess" + mark, "bili_jct=jct" + mark, "DedeUserID=" + std::to_string(uid),
              std::string("DedeUserID__ckMd5=md"), "sid=s" + mark})
            confirmed.headers.emplace_back("Set-Cookie", piece + "; Path=/");
        return confirmed;
    }

    // The passport confirms the scan of `uid`, its cookies marked by `mark`.
    void RouteConfirmedScan(std::uint64_t uid, const std::string& mark)
    {
        platform_.Route("GET", "/x/passport-login/web/qrcode/poll", ConfirmedPoll(uid, mark));
        platform_.Route("GET", "/x/frontend/finger/spi",
                        StandInPlatform::Json({{"code", 0}, {"data", {{"b_3", "b3"}, {"b_4", "b4"}}}}));
    }

    // A new code, then a confirmed scan of `uid` whose account answer names it.
    void RouteQrLoginOf(std::uint64_t uid, const std::string& mark)
    {
        platform_.Route("GET", "/x/passport-login/web/qrcode/generate",
                        StandInPlatform::Json(
                            {{"code", 0}, {"data", {{"url", "https://passport.example/s"}, {"qrcode_key", "k"}}}}));
        platform_.Route("GET", "/x/web-interface/nav", StandInPlatform::Json(Nav(true, uid)));
        RouteConfirmedScan(uid, mark);
    }

    // `path` answers `reply` once the test lets it go (`release`); `asked`
    // says its request came.
    void RouteHeld(const std::string& path, StandInHttpServer::Reply reply, std::atomic<bool>& asked,
                   std::atomic<bool>& release)
    {
        platform_.Route("GET", path, [&asked, &release, reply](const RecordedRequest&) {
            asked = true;
            WaitUntil([&] { return release.load(); }, 10s);
            return reply;
        });
    }

    // Lets a stand-in held by the test go at the test's end, also a failed
    // one, and waits for the lane's steps behind it.
    struct ReleaseAtEnd {
        std::atomic<bool>& release;
        ~ReleaseAtEnd()
        {
            release = true;
            WaitBehindPool(GetBackgroundLane(), 3);
        }
    };

    static void SetDrawByLotWords(std::vector<std::string> words)
    {
        auto& config = Config::GetInstance();
        const auto lock = config.LockExclusive();
        config.GetDrawByLotWords() = std::move(words);
    }

    LogCapture log_;
    StandInPlatform platform_;
    std::uint64_t owner_ = 777;
    std::atomic<int> rearms_{0};
    std::vector<std::uint64_t> downloads_;
};

}  // namespace

TEST_F(BilibiliApiTest, InitWithoutCookieFileRearmsTimersAndSaysNothing)
{
    auto& config = Config::GetInstance();
    const std::int32_t id = config.AddTimedDanmuku(5, {"关注主播不迷路"});
    ASSERT_GT(id, 0);
    const auto running = [id] {
        const auto ids = MessageDeque::GetInstance().RunningTimedDanmukus();
        return std::find(ids.begin(), ids.end(), id) != ids.end();
    };
    EXPECT_FALSE(running());
    log_.Clear();

    BilibiliApi api;
    EXPECT_FALSE(api.Init());
    EXPECT_TRUE(running()) << "the timers are armed before the cookie is looked for";
    EXPECT_TRUE(platform_.Requests().empty());
    for (auto level : {LogLevel::Info, LogLevel::Warning, LogLevel::Error, LogLevel::Critical})
        EXPECT_EQ(log_.CountContaining(level, ""), 0) << log_.Dump();
    MessageDeque::GetInstance().RemoveTimedDanmuku(id);
    config.RemoveTimedDanmuku(id);
}

TEST_F(BilibiliApiTest, InitWithCookieLoadsAccountSettingsOwnerAndTables)
{
    owner_ = 9001;
    platform_.Route("GET", "/room/v1/Room/get_info", StandInPlatform::Json(RoomReply(owner_, false)));
    ASSERT_TRUE(BiliLogin::StoreCookieFile(Config::GetCookieFilePath(), kCookie));
    ASSERT_TRUE(StoreSettingsRow(kRobotUid, R"({"timestamp":1,"roomId":4242,"canSignIn":false})"));

    BilibiliApi api;
    ASSERT_TRUE(api.Init()) << log_.Dump();
    EXPECT_EQ(rearms_, 1) << "as the settings are applied";

    // The cookie file went into the shared headers and out with the account request.
    const auto nav = Last(platform_.RequestsFor("/x/web-interface/nav"));
    ASSERT_TRUE(nav);
    EXPECT_NE(nav->Header("Cookie").value_or("").find("SESSDATA=sess-value"), std::string::npos);
    auto& config = Config::GetInstance();
    EXPECT_EQ(config.GetRobotUID(), kRobotUid);
    EXPECT_TRUE(downloads_.empty()) << "the stored row was found";
    EXPECT_FALSE(config.CanSignIn());
    EXPECT_EQ(config.GetRoomId(), 4242u);
    EXPECT_EQ(config.GetLiveAnchorUID(), 9001u);
    // The live state is read for the room the settings named; not live: no robot.
    const auto room = Last(platform_.RequestsFor("/room/v1/Room/get_info"));
    ASSERT_TRUE(room);
    EXPECT_EQ(room->Query("room_id"), "4242");
    EXPECT_TRUE(platform_.RequestsFor(kDanmuInfoPath).empty());
    EXPECT_FALSE(api.RobotIsRunning());

    EXPECT_TRUE(HistoryTablesExist());
    EXPECT_TRUE(ResourceDatabase::GetInstance().AddGift(GiftImage{424242, "gift", 1000, "", ""}));
    EXPECT_EQ(log_.CountContaining(LogLevel::Error, "Failed to load"), 0) << log_.Dump();
}

TEST_F(BilibiliApiTest, InitFailuresStopWhereTheyHappen)
{
    ASSERT_TRUE(BiliLogin::StoreCookieFile(Config::GetCookieFilePath(), kCookie));
    {
        // A cookie file that does not decipher.
        std::ofstream(Config::GetCookieFilePath(), std::ios::trunc) << "not enciphered";
        BilibiliApi api;
        EXPECT_FALSE(api.Init());
        EXPECT_TRUE(log_.Contains(LogLevel::Error, "Failed to load cookie")) << log_.Dump();
    }
}

TEST_F(BilibiliApiTest, LoggedOutAccountNeitherReadsNorMigratesSettings)
{
    ASSERT_TRUE(BiliLogin::StoreCookieFile(Config::GetCookieFilePath(), kCookie));
    platform_.Route("GET", "/x/web-interface/nav", StandInPlatform::Json(Nav(false, 0)));
    const std::string legacy = R"({"canSignIn": false})";
    std::ofstream("configure.json") << legacy;

    BilibiliApi api;
    EXPECT_FALSE(api.Init());
    EXPECT_TRUE(log_.Contains(LogLevel::Error, "Failed to load UID")) << log_.Dump();
    EXPECT_TRUE(downloads_.empty());
    EXPECT_EQ(ReadFile("configure.json"), legacy) << "the legacy file waits for a real account";
    EXPECT_EQ(DataBase::GetInstance().GetConfig(0), "");
    EXPECT_FALSE(api.LoadConfig());
}

TEST_F(BilibiliApiTest, SettingsComeFromTheMakerServerWhenNoRowIsStored)
{
    constexpr std::uint64_t kFreshUid = 5000000002ULL;
    json cookie = kCookie;
    cookie["DedeUserID"] = std::to_string(kFreshUid);
    ASSERT_TRUE(BiliLogin::StoreCookieFile(Config::GetCookieFilePath(), cookie));
    platform_.Route("GET", "/x/web-interface/nav", StandInPlatform::Json(Nav(true, kFreshUid)));
    const std::string document = R"({"roomId":3,"canDrawByLot":true,"timestamp":5})";
    SettingsSync::SetDownloadHook([&](std::uint64_t uid, std::chrono::milliseconds) {
        downloads_.push_back(uid);
        return std::optional(MakerAnswer{200, "ok", document});
    });

    BilibiliApi api;
    ASSERT_TRUE(api.Init()) << log_.Dump();
    EXPECT_EQ(downloads_, std::vector<std::uint64_t>{kFreshUid});
    EXPECT_TRUE(Config::GetInstance().CanDrawByLot());
    EXPECT_EQ(DataBase::GetInstance().GetConfig(kFreshUid), document) << "stored at once as downloaded";
}

TEST_F(BilibiliApiTest, QrLoginFinishesTheAccountWithoutStartingTheRobot)
{
    owner_ = 8080;
    platform_.Route("GET", "/room/v1/Room/get_info", StandInPlatform::Json(RoomReply(owner_, true)));
    ASSERT_TRUE(StoreSettingsRow(kRobotUid, R"({"timestamp":1,"roomId":5151})"));
    platform_.Route(
        "GET", "/x/passport-login/web/qrcode/generate",
        StandInPlatform::Json({{"code", 0}, {"data", {{"url", "https://passport.example/s"}, {"qrcode_key", "k"}}}}));
    platform_.Route("GET", "/x/passport-login/web/qrcode/poll",
                    StandInPlatform::Json({{"code", 0}, {"data", {{"code", 86101}}}}));

    const mode_t umaskBefore = ::umask(022);
    BilibiliApi api;
    ASSERT_FALSE(NewLoginCode(api).isEmpty());
    EXPECT_FALSE(api.IsLoginSuccess()) << "the poll only starts";
    ASSERT_TRUE(WaitBehindPool(GetBackgroundLane(), 3));
    EXPECT_FALSE(api.IsLoginSuccess()) << "not scanned yet";
    ASSERT_TRUE(WaitBehindPool(GetBackgroundLane(), 3));
    EXPECT_NE(Config::GetInstance().GetLiveAnchorUID(), 8080u);

    RouteConfirmedScan(5000000001ULL, "2");

    ASSERT_TRUE(PumpEventsUntil([&] { return api.IsLoginSuccess(); })) << log_.Dump();
    EXPECT_TRUE(std::filesystem::exists(Config::GetCookieFilePath()));
    EXPECT_EQ(Config::GetInstance().GetRoomId(), 5151u);
    EXPECT_EQ(Config::GetInstance().GetLiveAnchorUID(), 8080u);
    EXPECT_TRUE(HistoryTablesExist());
    EXPECT_TRUE(ResourceDatabase::GetInstance().AddGift(GiftImage{515151, "gift", 1000, "", ""}));
    // The room is live, yet nothing connects until the user starts the robot.
    EXPECT_TRUE(platform_.RequestsFor(kDanmuInfoPath).empty());
    EXPECT_FALSE(api.RobotIsRunning());

    // What the account left behind is readable by its owner alone.
    ::umask(umaskBefore);
    namespace fs = std::filesystem;
    for (const char* file : {"login.png", "bili_cookie", "database.sqlite", "resourceDatabase.sqlite"}) {
        ASSERT_TRUE(fs::exists(file)) << file;
        EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write)
            << file;
    }
}

// A QR login as another account loads that account's settings before its
// live room is looked up: a new account's first code must be registered
// for its own room, never for the room of the account logged in before.
TEST_F(BilibiliApiTest, LoginAsAnotherAccountRegistersItsCodeForItsOwnRoom)
{
    static constexpr std::uint64_t kOther = 5000000003ULL;
    platform_.Route("GET", "/x/space/wbi/acc/info", StandInHttpServer::Handler([](const RecordedRequest& request) {
                        const bool other = request.Query("mid") == std::to_string(kOther);
                        return StandInPlatform::Json({{"code", 0},
                                                      {"data",
                                                       {{"mid", other ? kOther : kRobotUid},
                                                        {"name", "robot"},
                                                        {"face", ""},
                                                        {"live_room", {{"roomid", other ? 88 : 77}}}}}});
                    }));
    std::vector<std::pair<std::string, std::string>> registrations;
    SettingsSync::SetRegisterCodeHook([&](const std::string& room, const std::string& code) {
        registrations.emplace_back(room, code);
        return std::optional(MakerAnswer{200, "ok", ""});
    });
    SettingsSync::SetDownloadHook([this](std::uint64_t uid, std::chrono::milliseconds) {
        downloads_.push_back(uid);
        return std::optional(MakerAnswer{200, "ok", ""});  // a new account: the maker holds no copy
    });
    ASSERT_TRUE(BiliLogin::StoreCookieFile(Config::GetCookieFilePath(), kCookie));
    ASSERT_TRUE(StoreSettingsRow(kRobotUid, R"({"robotAuthorizationCode":"FIRST-CODE","roomId":4242})"));

    BilibiliApi api;
    ASSERT_TRUE(api.Init()) << log_.Dump();
    // The robot's profile, asked with the start's room reply, answers soon after.
    ASSERT_TRUE(WaitUntil([] { return BilibiliConfig::GetInstance().GetRobotLiveRoomId() == 77u; })) << log_.Dump();

    platform_.Route("GET", "/x/web-interface/nav", StandInPlatform::Json(Nav(true, kOther)));
    platform_.Route(
        "GET", "/x/passport-login/web/qrcode/generate",
        StandInPlatform::Json({{"code", 0}, {"data", {{"url", "https://passport.example/s"}, {"qrcode_key", "k"}}}}));
    RouteConfirmedScan(5000000003ULL, "3");
    ASSERT_FALSE(NewLoginCode(api).isEmpty());
    ASSERT_TRUE(PumpEventsUntil([&] { return api.IsLoginSuccess(); })) << log_.Dump();

    EXPECT_EQ(Config::GetInstance().GetRobotUID(), kOther);
    ASSERT_TRUE(Config::GetInstance().WaitForCodeRegistration(10s));
    ASSERT_EQ(registrations.size(), 1u) << log_.Dump();
    EXPECT_EQ(registrations[0].first, "88");
    EXPECT_EQ(Config::GetInstance().GetRobotAuthorizationCode(), registrations[0].second);
    EXPECT_NE(DataBase::GetInstance().GetConfig(kOther).find(registrations[0].second), std::string::npos);
}

// The login page asks every 2.5 s on the GUI thread, which serves the
// overlay too: a silent passport host holds neither, and one poll is out at
// a time however often the page asks.
TEST_F(BilibiliApiTest, QrLoginPollNeverWaitsOnTheAskingThread)
{
    const std::string poll = "/x/passport-login/web/qrcode/poll";
    platform_.Route(
        "GET", "/x/passport-login/web/qrcode/generate",
        StandInPlatform::Json({{"code", 0}, {"data", {{"url", "https://passport.example/s"}, {"qrcode_key", "k"}}}}));
    platform_.Route("GET", poll, StandInHttpServer::Reply{.stall = true});
    BilibiliApi api;
    ASSERT_FALSE(NewLoginCode(api).isEmpty());
    const auto start = std::chrono::steady_clock::now();
    for (int tick = 0; tick < 5; ++tick) EXPECT_FALSE(api.IsLoginSuccess());
    const auto asked = std::chrono::steady_clock::now() - start;
    EXPECT_LT(asked, 100ms) << std::chrono::duration_cast<std::chrono::milliseconds>(asked).count() << " ms";
    ASSERT_TRUE(WaitUntil([&] { return platform_.RequestsFor(poll).size() == 1; }));
    EXPECT_FALSE(api.IsLoginSuccess());
    EXPECT_FALSE(WaitUntil([&] { return platform_.RequestsFor(poll).size() > 1; }, 300ms));
}

// A confirmed QR login sets the account up on the background lane: the
// window's thread, which also serves the overlay, is never held by the
// maker's download or the platform's lookups (the GUI check aborts the run if
// it waits), the page is told the set-up runs, the list models hear of the
// reload on their own thread, and the room owner and the robot's profile
// are each asked once although the new account's code registration needs
// them too.
TEST_F(BilibiliApiTest, QrLoginSetsTheAccountUpOffTheWindowsThreadAskingEachLookupOnce)
{
    static constexpr std::uint64_t kNew = 5000000005ULL;
    const std::string profilePath = "/x/space/wbi/acc/info";
    platform_.Route(
        "GET", profilePath,
        StandInPlatform::Json(
            {{"code", 0}, {"data", {{"mid", kNew}, {"name", "n"}, {"face", ""}, {"live_room", {{"roomid", 99}}}}}}));
    std::vector<std::string> registeredRooms;
    SettingsSync::SetRegisterCodeHook([&](const std::string& room, const std::string&) {
        registeredRooms.push_back(room);
        return std::optional(MakerAnswer{200, "ok", ""});
    });
    SettingsSync::SetDownloadHook([](std::uint64_t, std::chrono::milliseconds) {
        std::this_thread::sleep_for(800ms);  // a slow maker
        return std::optional(MakerAnswer{200, "ok", ""});
    });
    platform_.Route(
        "GET", "/x/passport-login/web/qrcode/generate",
        StandInPlatform::Json({{"code", 0}, {"data", {{"url", "https://passport.example/s"}, {"qrcode_key", "k"}}}}));
    platform_.Route("GET", "/x/web-interface/nav", StandInPlatform::Json(Nav(true, kNew)));
    RouteConfirmedScan(kNew, "5");
    std::vector<bool> reloadsOnGuiThread;
    QObject receiver;
    QObject::connect(
        &SettingsReloadNotice::Instance(), &SettingsReloadNotice::reloaded, &receiver,
        [&] { reloadsOnGuiThread.push_back(QThread::currentThread() == qApp->thread()); }, Qt::DirectConnection);

    BilibiliApi api;
    ASSERT_FALSE(NewLoginCode(api).isEmpty());
    const std::size_t roomsBefore = platform_.RequestsFor("/room/v1/Room/get_info").size();
    PoolWaitCheck::WatchGuiThread();
    PoolWaitCheck::AbortOnGuiWait(true);
    struct Restore {
        ~Restore() { PoolWaitCheck::AbortOnGuiWait(false); }
    } restore;

    // A wait on this thread would abort (the GUI check), so the polls
    // themselves show that the set-up holds the window nowhere.
    bool settingUpShown = false;
    ASSERT_TRUE(PumpEventsUntil([&] {
        settingUpShown |= api.accountNotice() == QString::fromUtf8(BilibiliApi::kSettingUpNotice);
        return api.IsLoginSuccess();
    })) << log_.Dump();
    EXPECT_TRUE(settingUpShown);
    EXPECT_TRUE(api.accountNotice().isEmpty());
    EXPECT_EQ(Config::GetInstance().GetRobotUID(), kNew);
    ASSERT_TRUE(PumpEventsUntil([&] { return !reloadsOnGuiThread.empty(); }));
    EXPECT_EQ(reloadsOnGuiThread, std::vector<bool>{true});

    // The code's registration started with the apply and ends on the lane.
    ASSERT_TRUE(Config::GetInstance().WaitForCodeRegistration(10s));
    EXPECT_EQ(registeredRooms, std::vector<std::string>{"99"}) << log_.Dump();
    EXPECT_EQ(platform_.RequestsFor("/room/v1/Room/get_info").size() - roomsBefore, 1u);
    EXPECT_EQ(platform_.RequestsFor(profilePath).size(), 1u);
}

// The window's list models read the store's lists by row on the window's
// thread. A QR login's document replaces those lists: it is applied there,
// with the models' resets around it, never on the background lane while a
// view still counts the old rows.
TEST_F(BilibiliApiTest, QrLoginAppliesTheAccountsDocumentOnTheWindowsThread)
{
    static constexpr std::uint64_t kNew = 5000000006ULL;
    ASSERT_TRUE(StoreSettingsRow(
        kNew, R"({"timestamp":1,"robotAuthorizationCode":"CODE-N","drawByLotList":["甲","乙","丙","丁"]})"));
    RouteQrLoginOf(kNew, "6");
    auto& config = Config::GetInstance();
    SetDrawByLotWords({"旧"});
    SettingComboModel model;
    ASSERT_TRUE(model.setItems(&config.GetDrawByLotWords()));
    // A view's count of rows: what the model said at its last reset.
    int shownRows = model.rowCount();
    bool resetting = false;
    QObject::connect(&model, &QAbstractItemModel::modelAboutToBeReset, [&] { resetting = true; });
    QObject::connect(&model, &QAbstractItemModel::modelReset, [&] {
        resetting = false;
        shownRows = model.rowCount();
    });
    // The apply's last step re-arms the timed danmaku on the applying thread.
    std::mutex applied;
    std::vector<bool> appliedOnWindowsThread;
    SettingsSync::SetRearmTimedDanmakuHook([&](const std::vector<std::int32_t>&) {
        std::lock_guard lock(applied);
        appliedOnWindowsThread.push_back(QThread::currentThread() == qApp->thread());
    });

    BilibiliApi api;
    ASSERT_FALSE(NewLoginCode(api).isEmpty());
    std::vector<std::pair<int, int>> disagreements;  // rows shown, rows in the store
    ASSERT_TRUE(PumpEventsUntil([&] {
        if (!resetting && shownRows != model.rowCount()) disagreements.emplace_back(shownRows, model.rowCount());
        return api.IsLoginSuccess();
    })) << log_.Dump();

    EXPECT_EQ(config.GetRobotUID(), kNew);
    EXPECT_EQ(model.rowCount(), 4);
    EXPECT_EQ(shownRows, 4);
    EXPECT_EQ(model.getItem(3), QStringLiteral("丁"));
    EXPECT_TRUE(disagreements.empty()) << disagreements.size() << " looks, the first " << disagreements[0].first
                                       << " rows shown of " << disagreements[0].second;
    std::lock_guard lock(applied);
    EXPECT_EQ(appliedOnWindowsThread, std::vector<bool>{true});
}

// A login whose set-up is overtaken (the page asked for a new code while
// the account's document was still being read) applies nothing: the store
// keeps what it held, and the next confirmed scan sets the account up.
TEST_F(BilibiliApiTest, QrLoginOvertakenDuringItsSetUpAppliesNoStaleDocument)
{
    static constexpr std::uint64_t kNew = 5000000007ULL;
    const std::string document = R"({"timestamp":1,"robotAuthorizationCode":"CODE-S","drawByLotList":["新"]})";
    std::atomic<bool> reading{false};
    std::atomic<bool> release{false};
    SettingsSync::SetDownloadHook([&](std::uint64_t, std::chrono::milliseconds) {
        reading = true;
        WaitUntil([&] { return release.load(); }, 10s);
        return std::optional(MakerAnswer{200, "ok", document});
    });
    const ReleaseAtEnd releaseAtEnd{release};
    RouteQrLoginOf(kNew, "7");
    auto& config = Config::GetInstance();
    SetDrawByLotWords({"旧"});

    BilibiliApi api;
    ASSERT_FALSE(NewLoginCode(api).isEmpty());
    ASSERT_TRUE(PumpEventsUntil([&] {
        EXPECT_FALSE(api.IsLoginSuccess());
        return reading.load();
    })) << log_.Dump();
    ASSERT_FALSE(NewLoginCode(api).isEmpty());  // the page asks for a new code
    release = true;
    ASSERT_TRUE(WaitBehindPool(GetBackgroundLane(), 3));
    ASSERT_TRUE(PumpPostedEvents());
    EXPECT_EQ(config.GetDrawByLotWords(), std::vector<std::string>{"旧"}) << log_.Dump();
    EXPECT_NE(api.accountNotice(), QString::fromUtf8(BilibiliApi::kSettingUpNotice));

    ASSERT_TRUE(PumpEventsUntil([&] { return api.IsLoginSuccess(); })) << log_.Dump();
    EXPECT_EQ(config.GetDrawByLotWords(), std::vector<std::string>{"新"});
}

// The page may ask for a new code after the document was applied, while
// the room owner is still being looked up: that login is overtaken too. The
// page is not handed to the main page for it (where no room-owner retry
// would run any more), and the next confirmed scan sets the account up.
TEST_F(BilibiliApiTest, QrLoginOvertakenAfterItsApplyDoesNotOpenTheMainPage)
{
    static constexpr std::uint64_t kNew = 5000000008ULL;
    ASSERT_TRUE(StoreSettingsRow(kNew, R"({"timestamp":1,"robotAuthorizationCode":"CODE-O"})"));
    RouteQrLoginOf(kNew, "8");
    std::atomic<bool> ownerAsked{false};
    std::atomic<bool> release{false};
    RouteHeld("/room/v1/Room/get_info", StandInPlatform::Json(RoomReply(owner_, false)), ownerAsked, release);
    const ReleaseAtEnd releaseAtEnd{release};

    BilibiliApi api;
    ASSERT_FALSE(NewLoginCode(api).isEmpty());
    ASSERT_TRUE(PumpEventsUntil([&] {
        EXPECT_FALSE(api.IsLoginSuccess());
        return ownerAsked.load();
    })) << log_.Dump();
    EXPECT_EQ(Config::GetInstance().GetRobotUID(), kNew);
    api.RequestLoginQRCode();  // 刷新二维码 while the set-up is out
    release = true;
    ASSERT_TRUE(WaitBehindPool(GetBackgroundLane(), 3));
    ASSERT_TRUE(PumpPostedEvents());
    EXPECT_FALSE(api.IsLoginSuccess()) << log_.Dump();
    EXPECT_NE(api.accountNotice(), QString::fromUtf8(BilibiliApi::kSettingUpNotice));

    // The scan of the new code is confirmed: that login opens the main page.
    ASSERT_TRUE(PumpEventsUntil([&] { return api.IsLoginSuccess(); })) << log_.Dump();
    EXPECT_EQ(Config::GetInstance().GetRobotUID(), kNew);
}

// After a switch of account, the new cookie's account answer may be late,
// never come, fail (an HTTP error) or name somebody else: until it names the
// cookie's account the login does not count, the page says so, and nothing
// is saved or uploaded under any account; the previous account's row stays
// as it was. Once the right answer comes, the new account's own document is
// loaded and the edits go there.
TEST_F(BilibiliApiTest, SwitchedAccountCountsOnlyOnceItsOwnAnswerCame)
{
    const std::string rowOfA = R"({"robotAuthorizationCode":"CODE-A","roomId":4242,"canSignIn":true})";
    std::vector<std::uint64_t> uploads;
    SettingsSync::SetUploadHook(
        [&](std::uint64_t uid, const std::string&, SettingsSync::UploadDone) { uploads.push_back(uid); });
    SettingsSync::SetDownloadHook([](std::uint64_t, std::chrono::milliseconds) {
        return std::optional(MakerAnswer{200, "ok", ""});  // a new account: the maker holds no copy
    });
    SettingsSync::SetRegisterCodeHook([](const std::string&, const std::string&) {
        return std::optional(MakerAnswer{200, "ok", ""});
    });
    platform_.Route(
        "GET", "/x/passport-login/web/qrcode/generate",
        StandInPlatform::Json({{"code", 0}, {"data", {{"url", "https://passport.example/s"}, {"qrcode_key", "k"}}}}));
    BilibiliConfigLoader::SetAccountWaitLimit(300ms);
    struct Restore {
        ~Restore() { BilibiliConfigLoader::SetAccountWaitLimit(15s); }
    } restore;

    struct Case {
        const char* name;
        StandInHttpServer::Reply nav;
    };
    std::uint64_t other = 5000000010ULL;  // a new account B in each case
    const Case cases[] = {
        {"never answered", StandInHttpServer::Reply{.stall = true}},
        {"an HTTP error", StandInPlatform::Text("busy", 500)},
        {"the previous account", StandInPlatform::Json(Nav(true, kRobotUid))},
    };
    for (const auto& [name, nav] : cases) {
        SCOPED_TRACE(name);
        const std::uint64_t accountB = ++other;
        platform_.Route("GET", "/x/web-interface/nav", StandInPlatform::Json(Nav(true, kRobotUid)));
        ASSERT_TRUE(BiliLogin::StoreCookieFile(Config::GetCookieFilePath(), kCookie));
        ASSERT_TRUE(StoreSettingsRow(kRobotUid, rowOfA));
        BilibiliApi api;
        api.SetRetryPause(100ms);
        ASSERT_TRUE(api.Init()) << log_.Dump();
        ASSERT_EQ(Config::GetInstance().GetRobotUID(), kRobotUid);
        uploads.clear();

        // B scans; B's account answer does not come right.
        platform_.Route("GET", "/x/web-interface/nav", nav);
        RouteConfirmedScan(accountB, "4");
        ASSERT_FALSE(NewLoginCode(api).isEmpty());
        bool counted = false;
        ASSERT_TRUE(PumpEventsUntil([&] {
            counted = counted || api.IsLoginSuccess();
            return counted || api.accountNotice() == QString::fromUtf8(BilibiliApi::kAwaitingAccountNotice);
        })) << log_.Dump();
        for (int ask = 0; ask < 3; ++ask) {
            counted = counted || api.IsLoginSuccess();
            ASSERT_TRUE(WaitBehindPool(GetBackgroundLane(), 3));
        }
        EXPECT_FALSE(counted) << "the login counted as account " << Config::GetInstance().GetRobotUID();
        EXPECT_EQ(Config::GetInstance().GetRobotUID(), 0u) << "the previous account is forgotten";
        Config::GetInstance().SetCanSignIn(false);  // an edit made as B
        EXPECT_EQ(DataBase::GetInstance().GetConfig(kRobotUid), rowOfA);
        EXPECT_EQ(DataBase::GetInstance().GetConfig(accountB), "");
        EXPECT_TRUE(uploads.empty());

        // B's answer comes: B's own document is loaded and takes the edits.
        platform_.Route("GET", "/x/web-interface/nav", StandInPlatform::Json(Nav(true, accountB)));
        ASSERT_TRUE(PumpEventsUntil([&] { return api.IsLoginSuccess(); })) << log_.Dump();
        EXPECT_TRUE(api.accountNotice().isEmpty());
        EXPECT_EQ(Config::GetInstance().GetRobotUID(), accountB);
        EXPECT_TRUE(Config::GetInstance().CanSignIn()) << "B's document starts from the defaults, not A's edit";
        Config::GetInstance().SetCanSignIn(false);
        EXPECT_NE(DataBase::GetInstance().GetConfig(accountB).find(R"("canSignIn":false)"), std::string::npos);
        EXPECT_EQ(DataBase::GetInstance().GetConfig(kRobotUid), rowOfA);
        EXPECT_TRUE(std::find(uploads.begin(), uploads.end(), kRobotUid) == uploads.end());
    }
}

// An account answer to a request made with the login before (its "not
// logged in", late) says nothing of the login in use now: a scan confirmed
// meanwhile (切换账号) is not sent back to the scan, and logs in.
TEST_F(BilibiliApiTest, LateAnswerForThePreviousLoginDoesNotEndTheNewOne)
{
    static constexpr std::uint64_t kNew = 5000000040ULL;
    ASSERT_TRUE(BiliLogin::StoreCookieFile(Config::GetCookieFilePath(), kCookie));
    BilibiliConfigLoader::SetAccountWaitLimit(300ms);
    struct Restore {
        ~Restore() { BilibiliConfigLoader::SetAccountWaitLimit(15s); }
    } restore;
    RouteQrLoginOf(kNew, "40");
    // The previous login's answer comes while the new one's is awaited.
    std::atomic<bool> newAsked{false};
    platform_.Route("GET", "/x/web-interface/nav", [&](const RecordedRequest& request) {
        if (request.Header("Cookie").value_or("").find("SESSDATA=sess-value") != std::string::npos) {
            auto loggedOut =
                StandInPlatform::Json({{"code", -101}, {"message", "账号未登录"}, {"data", {{"isLogin", false}}}});
            loggedOut.delay = 3s;
            return loggedOut;
        }
        newAsked = true;
        auto named = StandInPlatform::Json(Nav(true, kNew));
        named.delay = 5s;
        return named;
    });
    const auto previousAnswered = [&] {
        return log_.CountContaining(LogLevel::Warning, "Account is not logged in or code != 0") > 0;
    };
    BilibiliApi api;
    ASSERT_TRUE(api.Init()) << log_.Dump();

    // 切换账号: the new scan is confirmed while its account answer is awaited.
    ASSERT_FALSE(NewLoginCode(api).isEmpty());
    ASSERT_TRUE(PumpEventsUntil([&] {
        api.IsLoginSuccess();
        return newAsked.load();
    })) << log_.Dump();
    ASSERT_FALSE(previousAnswered()) << "the machine was too slow for this test";
    ASSERT_TRUE(PumpEventsUntil(previousAnswered, 5s));
    ASSERT_TRUE(SettleStart());
    EXPECT_EQ(api.accountNotice(), QString::fromUtf8(BilibiliApi::kAwaitingAccountNotice));

    ASSERT_TRUE(PumpEventsUntil([&] { return api.IsLoginSuccess(); })) << log_.Dump();
    EXPECT_EQ(Config::GetInstance().GetRobotUID(), kNew);
    EXPECT_EQ(platform_.RequestsFor("/x/passport-login/web/qrcode/generate").size(), 1u) << "no new scan asked for";
}

// From the confirmed scan until the page hands over, the login page says
// what the login waits for (the platform's account answer, then the set-up)
// and never asks for a scan again.
TEST_F(BilibiliApiTest, LoginPageSaysWhatAConfirmedLoginWaitsForUntilItHandsOver)
{
    static constexpr std::uint64_t kNew = 5000000030ULL;
    RouteQrLoginOf(kNew, "30");
    auto slowNav = StandInPlatform::Json(Nav(true, kNew));
    slowNav.delay = 800ms;
    platform_.Route("GET", "/x/web-interface/nav", slowNav);
    BilibiliApi api;
    ASSERT_FALSE(NewLoginCode(api).isEmpty());
    QStringList notices;
    QObject receiver;
    QObject::connect(&api, &BilibiliApi::accountNoticeChanged, &receiver, [&] { notices << api.accountNotice(); });
    EXPECT_FALSE(api.IsLoginSuccess());  // the poll that finds the scan confirmed
    // The set-up ends between two asks of the page.
    ASSERT_TRUE(PumpEventsUntil([&] {
        return !notices.isEmpty() && notices.back() == QString::fromUtf8(BilibiliApi::kSettingUpNotice) &&
               WaitBehindPool(GetBackgroundLane(), 3) && platform_.RequestsFor("/room/v1/Room/get_info").size() > 0;
    })) << log_.Dump();
    PumpEventsFor(300ms);
    EXPECT_EQ(notices, QStringList({QString::fromUtf8(BilibiliApi::kAwaitingAccountNotice),
                                    QString::fromUtf8(BilibiliApi::kSettingUpNotice)}));
    ASSERT_TRUE(PumpEventsUntil([&] { return api.IsLoginSuccess(); })) << log_.Dump();
    EXPECT_TRUE(api.accountNotice().isEmpty());
    EXPECT_EQ(Config::GetInstance().GetRobotUID(), kNew);
}

// A confirmed scan that does not become a login goes back to the scan: a
// new code, a plain word why, and the next confirmed scan logs in. Either
// the platform then says its account is not logged in, or the login cannot
// be completed (the device identifiers refused), after which the platform
// calls the used code expired: never left to expire without a word.
TEST_F(BilibiliApiTest, ConfirmedScanThatIsNoLoginAsksForANewScan)
{
    const std::string nav = "/x/web-interface/nav", spi = "/x/frontend/finger/spi";
    const std::string generate = "/x/passport-login/web/qrcode/generate";
    struct Case {
        const char* what;
        std::string path;  // the request that fails, then answers
        StandInHttpServer::Reply failing;
    };
    const Case cases[] = {
        {"not logged in", nav,
         StandInPlatform::Json({{"code", -101}, {"message", "账号未登录"}, {"data", {{"isLogin", false}}}})},
        {"device identifiers refused", spi, StandInPlatform::Text("busy", 500)},
    };
    std::uint64_t uid = 5000000031ULL;  // a new account per case
    for (const auto& [what, path, failing] : cases) {
        SCOPED_TRACE(what);
        const std::string mark = std::to_string(++uid);
        RouteQrLoginOf(uid, mark);
        const auto answering = path == nav
                                   ? StandInPlatform::Json(Nav(true, uid))
                                   : StandInPlatform::Json({{"code", 0}, {"data", {{"b_3", "b3"}, {"b_4", "b4"}}}});
        platform_.Route("GET", path, failing);
        std::atomic<int> polls{0};
        platform_.Route(
            "GET", "/x/passport-login/web/qrcode/poll",
            [&, confirmed = ConfirmedPoll(uid, mark)](const RecordedRequest&) {
                // Once confirmed, the platform calls the code expired.
                return polls++ == 0 ? confirmed : StandInPlatform::Json({{"code", 0}, {"data", {{"code", 86038}}}});
            });
        const std::size_t codesAsked = platform_.RequestsFor(generate).size();
        const std::uint64_t accountBefore = Config::GetInstance().GetRobotUID();
        BilibiliApi api;
        int codes = 0;
        QObject receiver;
        QObject::connect(&api, &BilibiliApi::loginQRCodeChanged, &receiver, [&] { ++codes; });
        ASSERT_FALSE(NewLoginCode(api).isEmpty());
        ASSERT_TRUE(PumpEventsUntil([&] {
            EXPECT_FALSE(api.IsLoginSuccess());
            return api.accountNotice() == QString::fromUtf8(BilibiliApi::kScanAgainNotice);
        })) << api.accountNotice().toStdString()
            << log_.Dump();
        ASSERT_TRUE(PumpEventsUntil([&] { return codes >= 2; })) << "a new code to scan";
        EXPECT_EQ(platform_.RequestsFor(generate).size() - codesAsked, 2u);
        EXPECT_FALSE(api.loginQRCode().isEmpty());
        EXPECT_NE(Config::GetInstance().GetRobotUID(), uid);
        if (path == spi) { EXPECT_EQ(Config::GetInstance().GetRobotUID(), accountBefore) << "its login stands"; }

        platform_.Route("GET", path, answering);
        polls = 0;
        ASSERT_TRUE(PumpEventsUntil([&] { return api.IsLoginSuccess(); })) << log_.Dump();
        EXPECT_EQ(Config::GetInstance().GetRobotUID(), uid);
        EXPECT_TRUE(api.accountNotice().isEmpty());
        platform_.Route("GET", "/x/passport-login/web/qrcode/poll", StandInHttpServer::Reply{.status = 404});
    }
}

// The confirmed scan has used its code up: while the login is completed
// (the device identifiers asked for, slow here) the page no longer asks for
// a scan but says the login is confirmed.
TEST_F(BilibiliApiTest, ConfirmedScanIsSaidWhileItsLoginIsCompleted)
{
    static constexpr std::uint64_t kNew = 5000000032ULL;
    RouteQrLoginOf(kNew, "32");
    std::atomic<bool> asked{false};
    std::atomic<bool> release{false};
    RouteHeld("/x/frontend/finger/spi", StandInPlatform::Json({{"code", 0}, {"data", {{"b_3", "b3"}, {"b_4", "b4"}}}}),
              asked, release);
    const ReleaseAtEnd releaseAtEnd{release};
    BilibiliApi api;
    ASSERT_FALSE(NewLoginCode(api).isEmpty());
    EXPECT_FALSE(api.IsLoginSuccess());  // the poll that finds the scan confirmed
    EXPECT_TRUE(PumpEventsUntil([&] {
        return asked && api.accountNotice() == QString::fromUtf8(BilibiliApi::kAwaitingAccountNotice);
    })) << api.accountNotice().toStdString();
    EXPECT_FALSE(api.IsLoginSuccess());

    release = true;
    ASSERT_TRUE(PumpEventsUntil([&] { return api.IsLoginSuccess(); })) << log_.Dump();
    EXPECT_EQ(Config::GetInstance().GetRobotUID(), kNew);
}

// A scan given up never completes its login, however late its device
// identifiers come. The page gave it up with 刷新二维码 while its login was
// completed, or the program drew its own new code once the completion had
// waited its 15 s (on the program's clock); its answer comes inside those
// 15 s or after them, before the new code is scanned or only once the
// rescan's login is set up; the same account or another one scans the new
// code, also after 切换账号 from a started login. Only the rescan counts:
// the account known, the cookie in use and in the cookie file are its own,
// and an edit is stored in its row.
struct AbandonedScan {
    bool refreshed;    // 刷新二维码, else the program's own new code after the 15 s
    bool afterLimit;   // the abandoned answer comes after its 15 s
    bool afterRescan;  // ... and only once the rescan's login is set up
    bool sameAccount;  // the new code is scanned by the account of the first scan
    bool switched;     // the login page was opened by 切换账号 from a started login
};

class AbandonedScanTest : public BilibiliApiTest, public ::testing::WithParamInterface<AbandonedScan> {
protected:
    // What the stand-in passport and API hosts go by; shared with their
    // handlers, which may be asked after the test.
    struct Platform {
        std::atomic<int> codes{0};  // the n-th code drawn has the key "k<n>"
        std::atomic<std::uint64_t> first{0}, again{0};
        std::atomic<bool> rescanned{false};
        std::atomic<bool> firstAsked{false};    // the first scan's device identifiers were asked for
        std::atomic<bool> releaseFirst{false};  // ... and may now be answered
        std::mutex mutex;
        std::set<std::string> usedKeys;  // a confirmed code is used up
    };

    static std::string Mark(std::uint64_t uid, bool rescan) { return std::to_string(uid) + (rescan ? "a" : "f"); }
    static std::string CookieInUse() { return BiliRequestHeader::GetInstance().GetCookie().ToCookieHeader(); }

    void RoutePlatform(const std::shared_ptr<Platform>& state)
    {
        platform_.Route("GET", "/x/passport-login/web/qrcode/generate", [state](const RecordedRequest&) {
            const std::string key = "k" + std::to_string(++state->codes);
            return StandInPlatform::Json(
                {{"code", 0}, {"data", {{"url", "https://passport.example/s?" + key}, {"qrcode_key", key}}}});
        });
        platform_.Route("GET", "/x/passport-login/web/qrcode/poll", [state](const RecordedRequest& request) {
            const std::string key = request.Query("qrcode_key").value_or("");
            const bool rescan = key != "k1";
            std::lock_guard lock(state->mutex);
            if (state->usedKeys.contains(key)) return StandInPlatform::Json({{"code", 0}, {"data", {{"code", 86038}}}});
            if (rescan && (!state->rescanned || key != "k" + std::to_string(state->codes.load())))
                return StandInPlatform::Json({{"code", 0}, {"data", {{"code", 86101}}}});
            state->usedKeys.insert(key);
            const std::uint64_t uid = rescan ? state->again.load() : state->first.load();
            return ConfirmedPoll(uid, Mark(uid, rescan));
        });
        platform_.Route("GET", "/x/frontend/finger/spi", [state](const RecordedRequest& request) {
            auto answer = StandInPlatform::Json({{"code", 0}, {"data", {{"b_3", "b3"}, {"b_4", "b4"}}}});
            const std::string firstCookie = "SESSDATA=sess" + Mark(state->first, false);
            if (request.Header("Cookie").value_or("") == firstCookie) {
                state->firstAsked = true;
                answer.until = [state] { return state->releaseFirst.load(); };
            }
            return answer;
        });
        // The account answer names the account of the cookie it was asked
        // with (a scan's marked one, or the stored login's).
        platform_.Route("GET", "/x/web-interface/nav", [](const RecordedRequest& request) {
            const std::string cookie = request.Header("Cookie").value_or("");
            const auto at = cookie.find("SESSDATA=sess");
            if (at == std::string::npos)
                return StandInPlatform::Json(
                    {{"code", -101}, {"message", "账号未登录"}, {"data", {{"isLogin", false}}}});
            const bool marked = at + 13 < cookie.size() && std::isdigit(static_cast<unsigned char>(cookie[at + 13]));
            return StandInPlatform::Json(Nav(true, marked ? std::stoull(cookie.substr(at + 13)) : kRobotUid));
        });
    }

    ManualClock clock_;
    ScopedClock installed_{clock_};
};

TEST_P(AbandonedScanTest, ItsLateCompletionIsDroppedAndTheRescanAloneLogsIn)
{
    const AbandonedScan row = GetParam();
    SettingsSync::SetDownloadHook([](std::uint64_t, std::chrono::milliseconds) {
        return std::optional(MakerAnswer{200, "ok", ""});  // a new account: the maker holds no copy
    });
    SettingsSync::SetRegisterCodeHook([](const std::string&, const std::string&) {
        return std::optional(MakerAnswer{200, "ok", ""});
    });
    // New accounts in each row.
    static std::atomic<std::uint64_t> lastUid{5000000100ULL};
    const auto state = std::make_shared<Platform>();
    state->first = ++lastUid;
    state->again = row.sameAccount ? state->first.load() : ++lastUid;
    const std::uint64_t first = state->first, again = state->again;
    RoutePlatform(state);
    struct Release {
        std::shared_ptr<Platform> state;
        ~Release() { state->releaseFirst = true; }
    } releaseAtEnd{state};

    BilibiliApi api;
    std::string storedRow;
    if (row.switched) {
        // The main page of a started login; 切换账号 opens the login page.
        ASSERT_TRUE(BiliLogin::StoreCookieFile(Config::GetCookieFilePath(), kCookie));
        ASSERT_TRUE(StoreSettingsRow(kRobotUid, R"({"timestamp":1,"canSignIn":true})"));
        ASSERT_TRUE(api.Init()) << log_.Dump();
        ASSERT_EQ(Config::GetInstance().GetRobotUID(), kRobotUid);
        // Its row holds no code: the start registers one for it while it is
        // logged in, and that code is its row's before 切换账号.
        ASSERT_TRUE(Config::GetInstance().WaitForCodeRegistration(10s)) << log_.Dump();
        storedRow = DataBase::GetInstance().GetConfig(kRobotUid);
        EXPECT_NE(storedRow.find("robotAuthorizationCode"), std::string::npos) << storedRow;
    }
    int codesShown = 0;
    QObject receiver;
    QObject::connect(&api, &BilibiliApi::loginQRCodeChanged, &receiver, [&] { ++codesShown; });
    ASSERT_FALSE(NewLoginCode(api).isEmpty());
    // The first scan is confirmed; its device identifiers are slow.
    ASSERT_TRUE(PumpEventsUntil([&] {
        EXPECT_FALSE(api.IsLoginSuccess());
        return state->firstAsked.load();
    })) << log_.Dump();

    if (row.refreshed) {
        ASSERT_FALSE(NewLoginCode(api).isEmpty());  // 刷新二维码
        if (row.afterLimit) clock_.Advance(BiliLogin::kWaitLimit);
    } else {
        clock_.Advance(BiliLogin::kWaitLimit);
        ASSERT_TRUE(PumpEventsUntil([&] {
            return codesShown >= 2 && api.accountNotice() == QString::fromUtf8(BilibiliApi::kScanAgainNotice);
        })) << log_.Dump();
    }
    // The abandoned answer comes: dropped, or (wrongly) its cookie taken into use.
    const std::string abandonedCookie = "SESSDATA=sess" + Mark(first, false);
    const auto abandonedAnswerComes = [&] {
        const int dropped = log_.CountContaining(LogLevel::Warning, "The device identifiers came for a login code");
        state->releaseFirst = true;
        return PumpEventsUntil([&] {
                   return log_.CountContaining(LogLevel::Warning, "The device identifiers came for a login code") >
                              dropped ||
                          CookieInUse().find(abandonedCookie) != std::string::npos;
               }) &&
               SettleStart();
    };
    if (!row.afterRescan) { ASSERT_TRUE(abandonedAnswerComes()) << log_.Dump(); }
    state->rescanned = true;
    ASSERT_TRUE(PumpEventsUntil([&] { return api.IsLoginSuccess(); }))
        << api.accountNotice().toStdString() << log_.Dump();
    if (row.afterRescan) { ASSERT_TRUE(abandonedAnswerComes()) << log_.Dump(); }

    const std::string rescanCookie = "SESSDATA=sess" + Mark(again, true);
    EXPECT_EQ(Config::GetInstance().GetRobotUID(), again);
    EXPECT_NE(CookieInUse().find(rescanCookie), std::string::npos) << CookieInUse();
    const auto stored = EncryptorUtil::TryDecrypt(ReadFile(Config::GetCookieFilePath()));
    ASSERT_TRUE(stored);
    EXPECT_EQ(json::parse(*stored).value("SESSDATA", ""), "sess" + Mark(again, true));
    // An edit made now is the rescanned account's.
    const bool edited = !Config::GetInstance().CanSignIn();
    Config::GetInstance().SetCanSignIn(edited);
    const std::string edit = std::string(R"("canSignIn":)") + (edited ? "true" : "false");
    EXPECT_NE(DataBase::GetInstance().GetConfig(again).find(edit), std::string::npos) << log_.Dump();
    if (first != again) { EXPECT_EQ(DataBase::GetInstance().GetConfig(first), ""); }
    if (row.switched) { EXPECT_EQ(DataBase::GetInstance().GetConfig(kRobotUid), storedRow) << log_.Dump(); }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, AbandonedScanTest,
    ::testing::Values(AbandonedScan{true, false, false, true, false}, AbandonedScan{true, false, true, true, false},
                      AbandonedScan{true, true, false, true, false}, AbandonedScan{true, true, true, true, false},
                      AbandonedScan{false, true, false, true, false}, AbandonedScan{false, true, true, true, false},
                      AbandonedScan{true, false, false, false, false}, AbandonedScan{true, false, true, false, false},
                      AbandonedScan{true, true, false, false, false}, AbandonedScan{true, true, true, false, false},
                      AbandonedScan{false, true, false, false, false}, AbandonedScan{false, true, true, false, false},
                      AbandonedScan{true, false, true, true, true}, AbandonedScan{false, true, false, false, true}),
    [](const ::testing::TestParamInfo<AbandonedScan>& info) {
        const AbandonedScan& row = info.param;
        return std::string(row.switched ? "AfterSwitch" : "") + (row.refreshed ? "Refreshed" : "OwnNewCode") +
               (row.afterLimit ? "AnswerAfter15s" : "AnswerInside15s") +
               (row.afterRescan ? "AfterTheRescansLogin" : "BeforeTheRescan") +
               (row.sameAccount ? "RescannedBySameAccount" : "RescannedByAnother");
    });

TEST_F(BilibiliApiTest, LoginPictureIsTheCodeWithWhiteModulesAndNoMargin)
{
    const std::string loginUrl =
        "https://passport.example/h5-app/passport/login/scan?navhide=1&qrcode_key=0123456789abcdef";
    platform_.Route("GET", "/x/passport-login/web/qrcode/generate",
                    StandInPlatform::Json({{"code", 0}, {"data", {{"url", loginUrl}, {"qrcode_key", "k"}}}}));

    BilibiliApi api;
    const QUrl url = NewLoginCode(api);
    ASSERT_TRUE(url.isLocalFile()) << log_.Dump();
    EXPECT_EQ(std::filesystem::path(url.toLocalFile().toStdString()), std::filesystem::current_path() / "login.png");

    std::unique_ptr<QRcode, decltype(&QRcode_free)> expected(
        QRcode_encodeString(loginUrl.c_str(), 2, QR_ECLEVEL_Q, QR_MODE_8, 1), &QRcode_free);
    ASSERT_TRUE(expected);
    const QImage picture(url.toLocalFile());
    ASSERT_EQ(picture.width(), expected->width);
    ASSERT_EQ(picture.height(), expected->width);
    int mismatches = 0;
    for (int y = 0; y < expected->width; ++y)
        for (int x = 0; x < expected->width; ++x) {
            const bool dark = expected->data[y * expected->width + x] & 1;
            if (picture.pixel(x, y) != (dark ? 0xFFFFFFFFu : 0xFF000000u)) ++mismatches;
        }
    EXPECT_EQ(mismatches, 0);

    // Only the lowest bit of a module's byte says dark.
    unsigned char modules[] = {0x01, 0x00, 0x81, 0xC0};
    const QRcode tiny{1, 2, modules};
    const QImage drawn = BilibiliApi::DrawLoginQRCode(tiny);
    EXPECT_EQ(drawn.format(), QImage::Format_ARGB32);
    EXPECT_EQ(drawn.pixel(0, 0), 0xFFFFFFFFu);
    EXPECT_EQ(drawn.pixel(1, 0), 0xFF000000u);
    EXPECT_EQ(drawn.pixel(0, 1), 0xFFFFFFFFu);
    EXPECT_EQ(drawn.pixel(1, 1), 0xFF000000u);
}

TEST_F(BilibiliApiTest, LoginPictureFailures)
{
    BilibiliApi api;
    platform_.Route("GET", "/x/passport-login/web/qrcode/generate",
                    StandInPlatform::Json({{"code", -1}, {"message", "busy"}}));
    EXPECT_TRUE(NewLoginCode(api).isEmpty());
    EXPECT_TRUE(log_.Contains(LogLevel::Error, "Failed to get login QRCode image")) << log_.Dump();

    platform_.Route(
        "GET", "/x/passport-login/web/qrcode/generate",
        StandInPlatform::Json({{"code", 0}, {"data", {{"url", "https://p.example/"}, {"qrcode_key", "k"}}}}));
    std::filesystem::create_directory("login.png");  // nothing can be written there
    EXPECT_TRUE(NewLoginCode(api).isEmpty());
    const auto path = (std::filesystem::current_path() / "login.png").string();
    EXPECT_TRUE(log_.Contains(LogLevel::Error, "Failed to save QRCode image to " + path)) << log_.Dump();
}

// The login page asks for its code on the window's thread, which also serves
// the overlay: a silent passport host holds neither (the fixture's GUI check
// aborts the run on a wait), and presses of "refresh" meanwhile ask no more.
TEST_F(BilibiliApiTest, LoginCodeIsFetchedWithoutWaitingOnTheAskingThread)
{
    const std::string generate = "/x/passport-login/web/qrcode/generate";
    platform_.Route("GET", generate, StandInHttpServer::Reply{.stall = true});
    BilibiliApi api;
    int answers = 0;
    QObject receiver;
    QObject::connect(&api, &BilibiliApi::loginQRCodeChanged, &receiver, [&] { ++answers; });

    api.RequestLoginQRCode();
    ASSERT_TRUE(PumpEventsUntil([&] { return platform_.RequestsFor(generate).size() == 1; }));
    api.RequestLoginQRCode();
    api.RequestLoginQRCode();
    EXPECT_FALSE(api.IsLoginSuccess()) << "the poll is asked as well";
    EXPECT_FALSE(PumpEventsUntil([&] { return platform_.RequestsFor(generate).size() > 1 || answers > 0; }, 300ms));
    EXPECT_TRUE(api.loginQRCode().isEmpty());
}

// After a switch of account the main page shows the new account's state: a
// robot of the previous account that ended by itself does not leave its
// reason behind.
TEST_F(BilibiliApiTest, SwitchedAccountShowsNoStopReasonOfThePreviousRobot)
{
    static constexpr std::uint64_t kOther = 5000000021ULL;
    StandInLiveServer live;
    Endpoints::Get().Set("biliLiveApiHost", "127.0.0.1");
    Endpoints::Get().Set("biliLiveApiPort", live.Platform().Port());
    live.Platform().Route("GET", "/room/v1/Room/get_info", StandInPlatform::Json(RoomReply(owner_, true)));
    SettingsSync::SetRegisterCodeHook([](const std::string&, const std::string&) {
        return std::optional(MakerAnswer{200, "ok", ""});
    });
    ASSERT_TRUE(BiliLogin::StoreCookieFile(Config::GetCookieFilePath(), kCookie));
    ASSERT_TRUE(StoreSettingsRow(kRobotUid, R"({"robotAuthorizationCode":"CODE-A","roomId":4242})"));
    BilibiliApi api;
    LiveSessionOptions options;
    options.maxReconnectAttempts = 0;
    api.SetRobotOptions(options);

    // The start joins the live room; the robot of the first account gives up by itself.
    live.SetCloseAfterAuth(true);
    ASSERT_TRUE(api.Init()) << log_.Dump();
    ASSERT_TRUE(PumpEventsUntil([&] { return !api.robotStopReason().isEmpty(); })) << log_.Dump();
    api.StopRobot();  // 切换账号

    platform_.Route("GET", "/x/web-interface/nav", StandInPlatform::Json(Nav(true, kOther)));
    platform_.Route(
        "GET", "/x/passport-login/web/qrcode/generate",
        StandInPlatform::Json({{"code", 0}, {"data", {{"url", "https://passport.example/s"}, {"qrcode_key", "k"}}}}));
    RouteConfirmedScan(kOther, "21");
    ASSERT_FALSE(NewLoginCode(api).isEmpty());
    bool announced = false;
    QObject receiver;
    QObject::connect(&api, &BilibiliApi::robotRunningChanged, &receiver, [&] { announced = true; });
    ASSERT_TRUE(PumpEventsUntil([&] { return api.IsLoginSuccess(); })) << log_.Dump();
    ASSERT_EQ(Config::GetInstance().GetRobotUID(), kOther);
    EXPECT_EQ(api.robotStopReason(), QString());
    EXPECT_FALSE(api.RobotIsRunning());
    EXPECT_TRUE(PumpEventsUntil([&] { return announced; })) << "the page reads the state again";
}

// ---- the robot ----

// The live API host is the stand-in live stream: a started robot fetches the
// signed server list, connects and authenticates.
class RobotControlTest : public BilibiliApiTest {
protected:
    void SetUp() override
    {
        BilibiliApiTest::SetUp();
        Endpoints::Get().Set("biliLiveApiHost", "127.0.0.1");
        Endpoints::Get().Set("biliLiveApiPort", live_.Platform().Port());
        LiveApi().Route("GET", "/room/v1/Room/get_info", StandInPlatform::Json(RoomReply(owner_, true)));
        LiveSessionOptions options;
        options.maxReconnectAttempts = 0;
        api_.SetRobotOptions(options);
        DanmakuModel::Instance()->clearMessages();
    }

    StandInHttpServer& LiveApi() { return live_.Platform(); }
    // A stored login of the robot account, room 4242 chosen, and short
    // platform waits (the caller restores them).
    static void StoreLoginWithChosenRoom()
    {
        ASSERT_TRUE(BiliLogin::StoreCookieFile(Config::GetCookieFilePath(), kCookie));
        ASSERT_TRUE(StoreSettingsRow(kRobotUid, R"({"timestamp":1,"roomId":4242,"robotAuthorizationCode":"C"})"));
        BilibiliConfigLoader::SetAccountWaitLimit(300ms);
    }
    std::size_t RoomRequests()
    {
        std::size_t count = 0;
        for (const auto& request : LiveApi().Requests()) count += request.path == "/room/v1/Room/get_info";
        return count;
    }
    int NotInitialized() const { return log_.Count(LogLevel::Error, "Robot is not initialized"); }
    bool Authenticated(size_t connections) const { return live_.WaitForPackets(7, connections, 5s); }

    StandInLiveServer live_;
    BilibiliApi api_;
};

TEST_F(RobotControlTest, WithoutRobotEveryQuestionSaysNotInitialized)
{
    api_.StopRobot();
    EXPECT_FALSE(api_.RobotIsRunning());
    EXPECT_FALSE(api_.IsRoomLiving());
    EXPECT_EQ(NotInitialized(), 3) << log_.Dump();
}

TEST_F(RobotControlTest, RunningRobotIsReplacedOnlyByStopOrTheNextRunTwice)
{
    auto* danmaku = DanmakuModel::Instance();
    danmaku->addMessage("观众", "你好", 0);

    ASSERT_TRUE(api_.RunRobot());
    EXPECT_TRUE(log_.Contains(LogLevel::Info, "Robot started successfully"));
    ASSERT_TRUE(Authenticated(1)) << log_.Dump();
    EXPECT_TRUE(api_.RobotIsRunning());
    // The start asked for the room's state without waiting; its answer follows.
    EXPECT_TRUE(PumpEventsUntil([&] { return api_.IsRoomLiving(); }));

    // A second start discards the running robot (stopping it) and says false.
    EXPECT_FALSE(api_.RunRobot());
    EXPECT_TRUE(log_.Contains(LogLevel::Warning, "Robot is already running"));
    EXPECT_TRUE(log_.Contains(LogLevel::Error, "Robot is still running, stopping it now."));
    EXPECT_FALSE(api_.RobotIsRunning());
    EXPECT_EQ(NotInitialized(), 1);
    EXPECT_EQ(danmaku->rowCount(), 1) << "only a stop clears the live list";

    ASSERT_TRUE(api_.RunRobot());
    ASSERT_TRUE(Authenticated(2));
    EXPECT_TRUE(api_.RobotIsRunning());
    api_.StopRobot();
    EXPECT_TRUE(log_.Contains(LogLevel::Info, "Robot stopped successfully")) << log_.Dump();
    EXPECT_EQ(danmaku->rowCount(), 0);
    EXPECT_FALSE(api_.RobotIsRunning());
    EXPECT_EQ(NotInitialized(), 2);
}

TEST_F(RobotControlTest, RobotThatEndedByItselfIsReplacedByTheNextRun)
{
    // The stream closes after the auth reply; no reconnection is allowed.
    live_.SetCloseAfterAuth(true);
    ASSERT_TRUE(api_.RunRobot());
    EXPECT_EQ(api_.robotStopReason(), QString());
    ASSERT_TRUE(PumpEventsUntil([&] { return !api_.RobotIsRunning(); })) << log_.Dump();
    // The window says why; a stop pressed on the ended robot leaves the reason shown.
    EXPECT_EQ(api_.robotStopReason(), QStringLiteral("弹幕服务器多次断开连接（1000），已停止重连"));

    DanmakuModel::Instance()->addMessage("观众", "还在", 0);
    api_.StopRobot();
    EXPECT_TRUE(log_.Contains(LogLevel::Warning, "Robot is not running"));
    EXPECT_FALSE(log_.Contains(LogLevel::Info, "Robot stopped successfully"));
    EXPECT_EQ(DanmakuModel::Instance()->rowCount(), 1);
    EXPECT_FALSE(api_.RobotIsRunning());
    EXPECT_EQ(NotInitialized(), 0) << "the ended robot is still there";
    EXPECT_FALSE(api_.robotStopReason().isEmpty());

    // One press of connect starts a new robot.
    live_.SetCloseAfterAuth(false);
    EXPECT_TRUE(api_.RunRobot());
    EXPECT_EQ(api_.robotStopReason(), QString());
    EXPECT_FALSE(log_.Contains(LogLevel::Warning, "Robot is already running"));
    ASSERT_TRUE(Authenticated(2)) << log_.Dump();
    api_.StopRobot();
}

// The PK page shows a battle of the run going on: 停止, and a second
// 连接房间 over a running robot, leave no opponent of the run that ended.
TEST_F(RobotControlTest, ARunsEndLeavesNoOpponentOnThePkPage)
{
    auto* page = PkOppositeHomepage::GetInstance();
    const auto fought = [&] {
        page->SetOppositeUser(User(77, "对面", 0, 0, 9, 3, "", 0));
        page->Update();
        return PumpEventsUntil([&] { return page->GetOppositeUserUid() == QStringLiteral("77"); });
    };
    const auto forgotten = [&] {
        return PumpEventsUntil([&] { return page->GetOppositeUserUid() == QStringLiteral("0"); });
    };

    ASSERT_TRUE(api_.RunRobot());
    ASSERT_TRUE(Authenticated(1)) << log_.Dump();
    ASSERT_TRUE(fought());
    api_.StopRobot();  // 停止
    EXPECT_TRUE(forgotten());

    ASSERT_TRUE(api_.RunRobot());
    ASSERT_TRUE(Authenticated(2)) << log_.Dump();
    ASSERT_TRUE(fought());
    EXPECT_FALSE(api_.RunRobot());  // stops the running robot
    EXPECT_TRUE(forgotten());
}

// 断开连接 while another program holds the history database's write lock:
// the stop returns without waiting for the database on the window's thread,
// and the run's rows reach the file, in order, once the lock goes.
TEST_F(RobotControlTest, StopWithTheHistoryFileLockedLeavesTheRowsQueued)
{
    ASSERT_TRUE(api_.RunRobot());
    ASSERT_TRUE(Authenticated(1)) << log_.Dump();
    HeldWriteLock other(DataBase::kFileName, kHistoryKey);
    const User viewer(7, "viewer", 0, 1, 0, 0, "", 0);
    for (const char* text : {"locked one", "locked two"}) DataBase::GetInstance().AddDanmaku(text, viewer);

    api_.StopRobot();
    EXPECT_TRUE(log_.Contains(LogLevel::Info, "Robot stopped successfully")) << log_.Dump();
    EXPECT_FALSE(api_.RobotIsRunning());

    other.Release();
    const std::string table = "danmaku_" + std::to_string(Config::GetInstance().GetRoomId());
    const std::string query = "SELECT group_concat(content, ',') FROM (SELECT content FROM " + table +
                              " WHERE content LIKE 'locked %' ORDER BY timeStamp);\n";
    EXPECT_TRUE(WaitUntil([&] { return other.Run(query) == "locked one,locked two\n"; }))
        << other.Run(query) << log_.Dump();
}

// A live connection that ends without a stop is announced on the GUI thread,
// the robot already counting as not running; so is every start and stop here.
TEST_F(RobotControlTest, RunningStateChangesAreAnnouncedAlsoWhenTheConnectionEndsByItself)
{
    std::vector<bool> announced;  // RobotIsRunning at each signal
    bool onGuiThread = true;
    QObject::connect(&api_, &BilibiliApi::robotRunningChanged, [&] {
        onGuiThread = onGuiThread && QThread::currentThread() == api_.thread();
        announced.push_back(api_.RobotIsRunning());
    });
    const struct {
        const char* name;
        std::function<void()> arrange;
    } endings[] = {
        {"the stream closes after auth", [&] { live_.SetCloseAfterAuth(true); }},
        {"the stream refuses",
         [&] {
             live_.SetCloseAfterAuth(false);
             live_.SetConnectFault(ConnectFault::Refuse);
         }},
    };
    for (const auto& ending : endings) {
        SCOPED_TRACE(ending.name);
        ending.arrange();
        announced.clear();
        ASSERT_TRUE(api_.RunRobot());
        ASSERT_TRUE(PumpEventsUntil([&] { return announced.size() == 1; })) << "the start was not announced";
        ASSERT_TRUE(PumpEventsUntil([&] { return !api_.RobotIsRunning(); })) << log_.Dump();
        ASSERT_TRUE(PumpEventsUntil([&] { return announced.size() == 2; })) << "the end was not announced";
        EXPECT_FALSE(announced.back());
    }
    live_.SetConnectFault(ConnectFault::None);

    announced.clear();
    ASSERT_TRUE(api_.RunRobot());
    ASSERT_TRUE(Authenticated(2)) << log_.Dump();
    api_.StopRobot();
    ASSERT_TRUE(PumpEventsUntil([&] { return announced.size() == 2; }));
    EXPECT_EQ(announced.back(), false) << "the stop";
    EXPECT_TRUE(onGuiThread);
}

// A stream that takes the auth and never answers it ends the robot, which says so.
TEST_F(RobotControlTest, UnansweredAuthEndsTheRobotSayingWhy)
{
    LiveSessionOptions options;
    options.maxReconnectAttempts = 0;
    options.authReplyLimit = 200ms;
    api_.SetRobotOptions(options);
    live_.SetAuthAnswer({});
    ASSERT_TRUE(api_.RunRobot());
    ASSERT_TRUE(Authenticated(1)) << log_.Dump();
    ASSERT_TRUE(PumpEventsUntil([&] { return !api_.RobotIsRunning(); })) << log_.Dump();
    EXPECT_EQ(api_.robotStopReason(), QStringLiteral("弹幕服务器没有应答，已停止重连"));
    EXPECT_FALSE(api_.robotLinked());
}

// The window shows a robot as connected only while its auth is accepted:
// not while it is refused and waits to try again, and not once it stopped.
TEST_F(RobotControlTest, LinkedOnlyWhileTheAuthIsAccepted)
{
    std::vector<bool> announced;  // robotLinked at each signal
    bool onGuiThread = true;
    QObject::connect(&api_, &BilibiliApi::robotLinkedChanged, [&] {
        onGuiThread = onGuiThread && QThread::currentThread() == api_.thread();
        announced.push_back(api_.robotLinked());
    });
    LiveSessionOptions options;
    options.baseReconnectDelay = 30s;  // the refused robot keeps running, waiting to try again
    api_.SetRobotOptions(options);
    live_.SetAuthAnswer({.reply = StandInLiveServer::AuthReplyWithCode(-101), .close = true});
    ASSERT_TRUE(api_.RunRobot());
    ASSERT_TRUE(PumpEventsUntil([&] {
        return log_.Contains(LogLevel::Error, "Scheduling reconnection attempt 1 in 30 seconds");
    })) << log_.Dump();
    EXPECT_TRUE(api_.RobotIsRunning());
    EXPECT_FALSE(api_.robotLinked());
    api_.StopRobot();

    live_.SetAuthAnswer({.reply = StandInLiveServer::AuthReply()});
    ASSERT_TRUE(api_.RunRobot());
    ASSERT_TRUE(PumpEventsUntil([&] { return !announced.empty(); })) << log_.Dump();
    EXPECT_TRUE(api_.robotLinked());
    api_.StopRobot();
    EXPECT_FALSE(api_.robotLinked());
    ASSERT_TRUE(PumpEventsUntil([&] { return announced.size() == 2; }));
    EXPECT_EQ(announced, (std::vector<bool>{true, false}));
    EXPECT_TRUE(onGuiThread);
}

TEST_F(RobotControlTest, InitJoinsALiveRoomOnlyWhenSomebodyChoseIt)
{
    // The room is live in every case; only a chosen one is joined unasked.
    ASSERT_TRUE(BiliLogin::StoreCookieFile(Config::GetCookieFilePath(), kCookie));
    struct Case {
        const char* row;
        bool joins;
    };
    const Case cases[] = {
        {R"({"timestamp":1,"roomId":3})", false},                          // the default, saved by an older quit
        {R"({"timestamp":1,"roomId":3,"roomIdChosen":false})", false},     // the default, saved by a quit now
        {R"({"timestamp":1,"roomId":3,"roomIdChosen":true})", true},       // set on the main page
        {R"({"timestamp":1,"roomId":4242})", true},                        // older documents: any room but 3
        {R"({"timestamp":1,"roomId":4242,"roomIdChosen":false})", false},  // typed, never connected to
    };
    LiveSessionOptions options;
    options.maxReconnectAttempts = 0;
    std::size_t connections = 0;
    for (const auto& [row, joins] : cases) {
        SCOPED_TRACE(row);
        ASSERT_TRUE(StoreSettingsRow(kRobotUid, row));
        log_.Clear();
        BilibiliApi api;
        api.SetRobotOptions(options);
        ASSERT_TRUE(api.Init()) << log_.Dump();
        ASSERT_TRUE(SettleStart());
        EXPECT_EQ(log_.Contains(LogLevel::Info, "Robot started successfully"), joins) << log_.Dump();
        if (!joins) {
            EXPECT_FALSE(api.RobotIsRunning());
            continue;
        }
        ASSERT_TRUE(Authenticated(++connections)) << log_.Dump();
        api.StopRobot();
    }
}

// A valid login whose room owner cannot be looked up at the start (the room
// host silent or failing) is a platform out of reach, not a login gone: the
// main page opens saying so, the lookup is tried again after a pause, and
// once it answers the chosen live room is joined as at a start with the host
// answering.
TEST_F(RobotControlTest, FailedRoomOwnerLookupAtStartKeepsTheLoginAndJoinsOnceItAnswers)
{
    ASSERT_NO_FATAL_FAILURE(StoreLoginWithChosenRoom());
    struct Restore {
        ~Restore() { BilibiliConfigLoader::SetAccountWaitLimit(15s); }
    } restore;
    LiveSessionOptions options;
    options.maxReconnectAttempts = 0;
    const std::pair<const char*, StandInHttpServer::Reply> failures[] = {
        {"silent", StandInHttpServer::Reply{.stall = true}},
        {"an HTTP error", StandInPlatform::Text("busy", 500)},
    };
    std::size_t connections = 0;
    for (const auto& [name, failure] : failures) {
        SCOPED_TRACE(name);
        LiveApi().Route("GET", "/room/v1/Room/get_info", failure);
        log_.Clear();
        BilibiliApi api;
        api.SetRobotOptions(options);
        api.SetRetryPause(100ms);
        ASSERT_TRUE(api.Init()) << log_.Dump();
        ASSERT_TRUE(SettleStart());
        EXPECT_EQ(api.accountNotice(), QString::fromUtf8(BilibiliApi::kUnreachableNotice));
        EXPECT_TRUE(api.IsLogined());
        EXPECT_TRUE(std::filesystem::exists(Config::GetCookieFilePath()));
        EXPECT_FALSE(api.RobotIsRunning());
        const std::size_t asked = RoomRequests();
        ASSERT_TRUE(PumpEventsUntil([&] { return RoomRequests() >= asked + 2; })) << "asked again, more than once";

        LiveApi().Route("GET", "/room/v1/Room/get_info", StandInPlatform::Json(RoomReply(owner_, true)));
        ASSERT_TRUE(PumpEventsUntil([&] { return api.RobotIsRunning(); })) << log_.Dump();
        EXPECT_TRUE(api.accountNotice().isEmpty());
        EXPECT_EQ(Config::GetInstance().GetLiveAnchorUID(), owner_);
        ASSERT_TRUE(Authenticated(++connections)) << log_.Dump();
        api.StopRobot();
    }
}

// The account answer is the start's other lookup, under the same rule: a
// stored login whose answer is silent, late or an HTTP error stands (the main
// page opens saying the platform is out of reach), the answer is asked again,
// and once it comes the account's settings load and its chosen live room is
// joined. Only the platform's "not logged in" opens the login page.
TEST_F(RobotControlTest, MissingAccountAnswerAtStartKeepsTheLoginAndJoinsOnceItAnswers)
{
    ASSERT_NO_FATAL_FAILURE(StoreLoginWithChosenRoom());
    struct Restore {
        ~Restore() { BilibiliConfigLoader::SetAccountWaitLimit(15s); }
    } restore;
    LiveSessionOptions options;
    options.maxReconnectAttempts = 0;
    const std::string nav = "/x/web-interface/nav";
    const std::pair<const char*, StandInHttpServer::Reply> failures[] = {
        {"silent", StandInHttpServer::Reply{.stall = true}},
        {"an HTTP error", StandInPlatform::Text("busy", 500)},
        // Last: its answers keep coming after the case.
        {"late",
         [] {
             auto late = StandInPlatform::Json(Nav(true, kRobotUid));
             late.delay = 1500ms;  // past the start's wait (300 ms here)
             return late;
         }()},
    };
    std::size_t connections = 0;
    for (const auto& [name, failure] : failures) {
        SCOPED_TRACE(name);
        platform_.Route("GET", nav, failure);
        log_.Clear();
        BilibiliApi api;
        api.SetRobotOptions(options);
        api.SetRetryPause(200ms);
        ASSERT_TRUE(api.Init()) << log_.Dump();
        ASSERT_TRUE(SettleStart());
        EXPECT_EQ(api.accountNotice(), QString::fromUtf8(BilibiliApi::kUnreachableNotice));
        EXPECT_TRUE(std::filesystem::exists(Config::GetCookieFilePath()));
        EXPECT_FALSE(api.RobotIsRunning());
        if (failure.delay == 0ms) {
            const std::size_t asked = platform_.RequestsFor(nav).size();
            ASSERT_TRUE(PumpEventsUntil([&] { return platform_.RequestsFor(nav).size() >= asked + 2; }))
                << "asked again, more than once";
            platform_.Route("GET", nav, StandInPlatform::Json(Nav(true, kRobotUid)));
        }
        ASSERT_TRUE(PumpEventsUntil([&] { return api.RobotIsRunning(); })) << log_.Dump();
        EXPECT_TRUE(api.accountNotice().isEmpty()) << api.accountNotice().toStdString();
        EXPECT_EQ(Config::GetInstance().GetRobotUID(), kRobotUid);
        EXPECT_EQ(Config::GetInstance().GetRoomId(), 4242u) << "the account's own settings";
        ASSERT_TRUE(Authenticated(++connections)) << log_.Dump();
        api.StopRobot();
    }

    // "Not logged in" is a logout, as code -101 or as a reply saying so: the
    // login page opens saying the login expired, also once it asked for its
    // code, until a scan decides.
    platform_.Route(
        "GET", "/x/passport-login/web/qrcode/generate",
        StandInPlatform::Json({{"code", 0}, {"data", {{"url", "https://passport.example/s"}, {"qrcode_key", "k"}}}}));
    for (const json& loggedOut :
         {json{{"code", -101}, {"message", "账号未登录"}, {"data", {{"isLogin", false}}}}, Nav(false, 0)}) {
        platform_.Route("GET", nav, StandInPlatform::Json(loggedOut));
        BilibiliApi api;
        EXPECT_FALSE(api.Init()) << loggedOut.dump();
        EXPECT_EQ(api.accountNotice(), QString::fromUtf8(BilibiliApi::kLoginExpiredNotice));
        ASSERT_FALSE(NewLoginCode(api).isEmpty());
        EXPECT_EQ(api.accountNotice(), QString::fromUtf8(BilibiliApi::kLoginExpiredNotice));
    }
}

// The start asks the room once (owner and live state are one reply) and
// waits for it within its bound, not for the robot's profile asked with it
// (a silent profile host costs the window nothing); an answer that comes
// after the bound is still used: the main page opened saying the platform
// is slow, and the chosen live room is joined when the answer comes, without
// waiting for the next attempt.
TEST_F(RobotControlTest, StartAsksTheRoomOnceWithinItsWaitAndJoinsOnALateAnswer)
{
    ASSERT_NO_FATAL_FAILURE(StoreLoginWithChosenRoom());
    struct Restore {
        ~Restore() { BilibiliConfigLoader::SetAccountWaitLimit(15s); }
    } restore;
    LiveSessionOptions options;
    options.maxReconnectAttempts = 0;
    {
        SCOPED_TRACE("slow, within the wait, the profile host silent");
        BilibiliConfigLoader::SetAccountWaitLimit(15s);
        auto slow = StandInPlatform::Json(RoomReply(owner_, false));
        slow.delay = 6s;  // twice that is past the start's 10 s
        LiveApi().Route("GET", "/room/v1/Room/get_info", slow);
        // The robot's own profile is asked with the room, not waited for.
        platform_.Route("GET", "/x/space/wbi/acc/info", StandInHttpServer::Reply{.stall = true});
        const std::size_t before = RoomRequests();
        BilibiliApi api;
        const auto started = std::chrono::steady_clock::now();
        ASSERT_TRUE(api.Init()) << log_.Dump();
        const auto took = std::chrono::steady_clock::now() - started;
        EXPECT_LT(took, BilibiliApi::kStartWait)
            << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
        EXPECT_EQ(RoomRequests() - before, 1u);
        EXPECT_TRUE(api.accountNotice().isEmpty());
        EXPECT_EQ(Config::GetInstance().GetLiveAnchorUID(), owner_);
        EXPECT_TRUE(WaitUntil([&] { return platform_.RequestsFor("/x/space/wbi/acc/info").size() == 1u; }));
    }
    {
        SCOPED_TRACE("past the wait");
        BilibiliConfigLoader::SetAccountWaitLimit(300ms);
        auto late = StandInPlatform::Json(RoomReply(owner_, true));
        late.delay = 1500ms;
        LiveApi().Route("GET", "/room/v1/Room/get_info", late);
        const std::size_t before = RoomRequests();
        BilibiliApi api;
        api.SetRobotOptions(options);  // the retry pause stays 10 s: only the late answer joins
        ASSERT_TRUE(api.Init()) << log_.Dump();
        ASSERT_TRUE(SettleStart());
        EXPECT_EQ(api.accountNotice(), QString::fromUtf8(BilibiliApi::kUnreachableNotice));
        EXPECT_FALSE(api.RobotIsRunning());
        std::size_t askedBeforeTheJoin = 0;
        ASSERT_TRUE(PumpEventsUntil(
            [&] {
                if (api.RobotIsRunning()) return true;
                askedBeforeTheJoin = RoomRequests() - before;
                return false;
            },
            6s))
            << log_.Dump();
        EXPECT_EQ(askedBeforeTheJoin, 1u);
        EXPECT_TRUE(api.accountNotice().isEmpty());
        ASSERT_TRUE(Authenticated(1)) << log_.Dump();
        api.StopRobot();
    }
}

// A silent room host is asked again one pause after the last attempt
// started, however long one attempt may wait; a room the platform answers
// with an error (not found) is shown as that error and not asked again.
TEST_F(RobotControlTest, RoomRetryKeepsItsPauseAndAnErrorAnswerIsShownNotRetried)
{
    ASSERT_NO_FATAL_FAILURE(StoreLoginWithChosenRoom());
    struct Restore {
        ~Restore() { BilibiliConfigLoader::SetAccountWaitLimit(15s); }
    } restore;
    {
        SCOPED_TRACE("silent");
        BilibiliConfigLoader::SetAccountWaitLimit(3s);
        LiveApi().Route("GET", "/room/v1/Room/get_info", StandInHttpServer::Reply{.stall = true});
        BilibiliApi api;
        api.SetRetryPause(300ms);
        ASSERT_TRUE(api.Init()) << log_.Dump();
        const std::size_t asked = RoomRequests();
        EXPECT_TRUE(PumpEventsUntil([&] { return RoomRequests() >= asked + 3; }, 2500ms))
            << RoomRequests() - asked << " more attempts";
        api.RequestLoginQRCode();                             // ends the retries
        ASSERT_TRUE(WaitBehindPool(GetBackgroundLane(), 3));  // and their lookups
    }
    {
        SCOPED_TRACE("refused");
        BilibiliConfigLoader::SetAccountWaitLimit(300ms);
        LiveApi().Route("GET", "/room/v1/Room/get_info",
                        StandInPlatform::Json({{"code", 1}, {"msg", "未找到该房间"}, {"message", "未找到该房间"}}));
        BilibiliApi api;
        api.SetRetryPause(100ms);
        ASSERT_TRUE(api.Init()) << log_.Dump();
        ASSERT_TRUE(SettleStart());
        EXPECT_TRUE(api.IsLogined());
        EXPECT_EQ(api.accountNotice(), QStringLiteral("无法获取直播间信息：未找到该房间（1）"));
        const std::size_t asked = RoomRequests();
        PumpEventsFor(800ms);
        EXPECT_EQ(RoomRequests(), asked);
        EXPECT_EQ(api.accountNotice(), QStringLiteral("无法获取直播间信息：未找到该房间（1）"));
    }
    {
        SCOPED_TRACE("refused in words that look like markup");  // the notice also reaches a message dialog
        LiveApi().Route("GET", "/room/v1/Room/get_info",
                        StandInPlatform::Json({{"code", 1}, {"message", "<img src=\"http://127.0.0.1/x\">房间"}}));
        BilibiliApi api;
        api.SetRetryPause(100ms);
        ASSERT_TRUE(api.Init()) << log_.Dump();
        ASSERT_TRUE(SettleStart());
        EXPECT_EQ(api.accountNotice(),
                  QStringLiteral("无法获取直播间信息：＜img src=\"http://127.0.0.1/x\"＞房间（1）"));
    }
}

// A start with the stored login and its chosen room 4242, short platform
// waits, and the session's retry pauses on a manual clock.
class StartOnClockTest : public RobotControlTest {
protected:
    void SetUp() override
    {
        RobotControlTest::SetUp();
        ASSERT_NO_FATAL_FAILURE(StoreLoginWithChosenRoom());
        LiveSessionOptions options;
        options.maxReconnectAttempts = 0;
        start_.SetRobotOptions(options);
    }
    void TearDown() override
    {
        BilibiliConfigLoader::SetAccountWaitLimit(15s);
        RobotControlTest::TearDown();
    }
    // Init, and the session's handling of the answers it left.
    void Start()
    {
        ASSERT_TRUE(start_.Init()) << log_.Dump();
        ASSERT_TRUE(SettleStart());
    }

    ManualClock clock_;
    ScopedClock installed_{clock_};
    BilibiliApi start_;
};

// Codes about the request, not the room (-352 "风控校验失败", -412
// "请求被拦截"), are a platform out of reach as the streamer meets it at a
// start: the room is asked again at each pause, and the chosen room is
// joined once the platform answers normally.
TEST_F(StartOnClockTest, RoomAnswersAboutTheRequestAreAskedAgainUntilTheChosenRoomIsJoined)
{
    const json answers[] = {{{"code", -352}, {"message", "风控校验失败"}, {"data", json::object()}},
                            {{"code", -412}, {"message", "请求被拦截"}}};
    std::atomic<std::size_t> asked{0};
    LiveApi().Route("GET", "/room/v1/Room/get_info", [&](const RecordedRequest&) {
        const std::size_t attempt = asked++;
        return StandInPlatform::Json(attempt < std::size(answers) ? answers[attempt] : RoomReply(owner_, true));
    });
    ASSERT_NO_FATAL_FAILURE(Start());
    for (std::size_t attempt = 1; attempt <= std::size(answers); ++attempt) {
        SCOPED_TRACE(answers[attempt - 1].dump());
        EXPECT_EQ(asked, attempt);
        EXPECT_EQ(start_.accountNotice(), QString::fromUtf8(BilibiliApi::kUnreachableNotice));
        EXPECT_FALSE(start_.RobotIsRunning());
        EXPECT_TRUE(start_.IsLogined());
        clock_.Advance(BilibiliApi::kRetryPause);
        ASSERT_TRUE(PumpEventsUntil([&] { return asked > attempt; })) << "asked again at the pause";
        ASSERT_TRUE(SettleStart());
    }
    ASSERT_TRUE(PumpEventsUntil([&] { return start_.RobotIsRunning(); })) << log_.Dump();
    EXPECT_TRUE(start_.accountNotice().isEmpty()) << start_.accountNotice().toStdString();
    EXPECT_EQ(Config::GetInstance().GetLiveAnchorUID(), owner_);
    ASSERT_TRUE(Authenticated(1)) << log_.Dump();
    EXPECT_EQ(json::parse(live_.Packets(7).back().second.body).value("roomid", std::uint64_t{0}), 4242u);
    start_.StopRobot();
}

// Each attempt asks at its pause: a room lookup another caller has out (a
// code registration's, with a longer wait) was given up on by the session's
// last attempt and is not taken instead of asking.
TEST_F(StartOnClockTest, RoomRetryAsksAtItsPauseWhileAnotherLookupIsOut)
{
    LiveApi().Route("GET", "/room/v1/Room/get_info", StandInHttpServer::Reply{.stall = true});
    ASSERT_NO_FATAL_FAILURE(Start());
    const std::size_t before = RoomRequests();
    auto other = std::async(std::launch::async, [] { return BilibiliConfigLoader::LookupRoomOwner(3s); });
    ASSERT_TRUE(PumpEventsUntil([&] { return RoomRequests() == before + 1; }));

    clock_.Advance(BilibiliApi::kRetryPause);
    EXPECT_TRUE(PumpEventsUntil([&] { return RoomRequests() == before + 2; }, 2s)) << "the retry took the other lookup";
    LiveApi().Route("GET", "/room/v1/Room/get_info", StandInPlatform::Json(RoomReply(owner_, true)));
    clock_.Advance(BilibiliApi::kRetryPause);
    ASSERT_TRUE(PumpEventsUntil([&] { return start_.RobotIsRunning(); })) << log_.Dump();
    ASSERT_TRUE(Authenticated(1)) << log_.Dump();
    start_.StopRobot();
    EXPECT_EQ(other.get().kind, LookupAnswer::Kind::NoAnswer);
}

// A start of an account without its authorization code (its first with
// this program), as the streamer meets it: the room answers about the
// request (-352, -412, a code not known) for 10 to 20 s, or the robot's
// profile answers 12 or 20 s late, after its own 10 s. The start asks the
// room once (the registration never does) and joins the chosen room once
// it answers; within the same run the code is registered with the maker for
// the robot's own room and kept.
TEST_F(StartOnClockTest, CodeIsRegisteredWithinTheRunWhateverTheStartsLookupsWaitFor)
{
    struct Case {
        const char* name;
        json refusal;                         // the room's answer about the request
        std::chrono::seconds refusedFor{0};   // until this far into the run
        std::chrono::seconds profileLate{0};  // each profile answer's delay
    };
    const Case cases[] = {
        {"room -352 once", {{"code", -352}, {"message", "风控校验失败"}}, 10s},
        {"room -412 twice", {{"code", -412}, {"message", "请求被拦截"}}, 20s},
        {"room with a code not known", {{"code", 19002001}}, 10s},
        {"profile 12 s late", {}, 0s, 12s},
        {"profile 20 s late", {}, 0s, 20s},
    };
    StandInMakerServer maker;
    maker.Script("set_authorization_code", StandInMakerServer::Answer::Payload(200, "ok"));
    auto& manager = AccountManager::GetInstance();
    ASSERT_TRUE(manager.Init(maker.Host(), maker.Port(), maker.PublicKeyPem(), maker.AppToken()));
    struct Restore {
        ~Restore() { AccountManager::GetInstance().Init("", "", "", ""); }
    } restore;
    std::atomic<bool> release{false};
    ReleaseAtEnd releaseAtEnd{release};
    std::size_t connections = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(StoreSettingsRow(kRobotUid, R"({"timestamp":1,"roomId":4242})"));
        BilibiliConfig::GetInstance().SetRobotLiveRoomId(0, 0);    // the robot's room not known yet
        clock_.Advance(BilibiliConfigLoader::kProfileRetryPause);  // past the asks of the case before
        const Clock::SteadyTime began = clock_.SteadyNow();
        LiveApi().Route("GET", "/room/v1/Room/get_info", [&, c, began](const RecordedRequest&) {
            if (clock_.SteadyNow() < began + c.refusedFor) return StandInPlatform::Json(c.refusal);
            return StandInPlatform::Json(RoomReply(owner_, true));
        });
        // The answer to the profile asked at the start comes late on the
        // program's clock (the stand-in answers nothing else meanwhile); any
        // later one at once.
        auto profileAsks = std::make_shared<std::atomic<int>>(0);
        platform_.Route("GET", "/x/space/wbi/acc/info", [&, c, began, profileAsks](const RecordedRequest&) {
            if ((*profileAsks)++ == 0)
                WaitUntil([&] { return release.load() || clock_.SteadyNow() >= began + c.profileLate; }, 30s);
            return StandInPlatform::Json(
                {{"code", 0},
                 {"data", {{"mid", kRobotUid}, {"name", "robot"}, {"face", ""}, {"live_room", {{"roomid", 77}}}}}});
        });
        maker.ClearRequests();
        const auto registered = [&] {
            for (const auto& request : maker.Requests())
                if (request.action == "set_authorization_code") return true;
            return false;
        };

        const std::size_t roomsBefore = RoomRequests();
        BilibiliApi api;
        LiveSessionOptions options;
        options.maxReconnectAttempts = 0;
        api.SetRobotOptions(options);
        ASSERT_TRUE(api.Init()) << log_.Dump();
        ASSERT_TRUE(SettleStart());
        if (c.refusedFor > 0s)  // no robot yet, whose start refreshes the room's state
            EXPECT_EQ(RoomRequests() - roomsBefore, 1u) << "the start asks the room once, the registration never";
        for (int second = 0; second < 40 && !(registered() && api.RobotIsRunning()); ++second) {
            clock_.Advance(1s);
            ASSERT_TRUE(SettleStart());
        }
        ASSERT_TRUE(PumpEventsUntil([&] { return api.RobotIsRunning(); })) << log_.Dump();
        ASSERT_TRUE(Config::GetInstance().WaitForCodeRegistration(10s)) << log_.Dump();
        std::vector<StandInMakerServer::Request> registrations;
        for (const auto& request : maker.Requests())
            if (request.action == "set_authorization_code") registrations.push_back(request);
        EXPECT_EQ(registrations.size(), 1u) << "within the run";
        const std::string code = Config::GetInstance().GetRobotAuthorizationCode();
        if (!registrations.empty()) {
            EXPECT_EQ(registrations[0].liveRoomId, "77");
            EXPECT_EQ(code.size(), 32u);
            EXPECT_NE(registrations[0].data.find(code), std::string::npos) << registrations[0].data;
            EXPECT_NE(DataBase::GetInstance().GetConfig(kRobotUid).find(code), std::string::npos);
        }
        ASSERT_TRUE(Authenticated(++connections)) << log_.Dump();
        api.StopRobot();
    }
}

// An account answer that comes after the start's wait is taken when it
// comes, not at the next attempt: the account's chosen room is joined
// without the clock moving.
TEST_F(StartOnClockTest, LateAccountAnswerIsTakenAtOnce)
{
    const std::string nav = "/x/web-interface/nav";
    auto late = StandInPlatform::Json(Nav(true, kRobotUid));
    late.delay = 1200ms;  // past the start's wait (300 ms here)
    platform_.Route("GET", nav, late);
    ASSERT_NO_FATAL_FAILURE(Start());
    EXPECT_EQ(start_.accountNotice(), QString::fromUtf8(BilibiliApi::kUnreachableNotice));
    ASSERT_TRUE(PumpEventsUntil([&] { return start_.RobotIsRunning(); }, 5s)) << log_.Dump();
    EXPECT_EQ(platform_.RequestsFor(nav).size(), 1u);
    EXPECT_EQ(Config::GetInstance().GetRoomId(), 4242u);
    EXPECT_TRUE(start_.accountNotice().isEmpty()) << start_.accountNotice().toStdString();
    ASSERT_TRUE(Authenticated(1)) << log_.Dump();
    start_.StopRobot();
}

// The start's first answer goes to the session's own thread like every
// later one: an account named meanwhile by another caller's lookup has its
// settings read there (the maker asked), never on the window's thread.
TEST_F(RobotControlTest, StartsFirstAnswerIsHandledOffTheWindowsThread)
{
    static std::uint64_t fresh = 5000000050ULL;  // an account without a stored row, also when repeated
    const std::uint64_t account = fresh++;
    json cookie = kCookie;
    cookie["DedeUserID"] = std::to_string(account);
    ASSERT_TRUE(BiliLogin::StoreCookieFile(Config::GetCookieFilePath(), cookie));
    BilibiliConfigLoader::SetAccountWaitLimit(1s);
    struct Restore {
        ~Restore() { BilibiliConfigLoader::SetAccountWaitLimit(15s); }
    } restore;
    const auto window = std::this_thread::get_id();
    std::mutex mutex;
    std::vector<bool> downloadsOnWindowsThread;
    SettingsSync::SetDownloadHook([&](std::uint64_t, std::chrono::milliseconds) {
        std::lock_guard lock(mutex);
        downloadsOnWindowsThread.push_back(std::this_thread::get_id() == window);
        return std::optional(MakerAnswer{200, "ok", R"({"timestamp":1,"roomId":4343})"});
    });
    const std::string nav = "/x/web-interface/nav";
    platform_.Route("GET", nav, StandInHttpServer::Reply{.stall = true});
    // While the start waits for its silent request, the signer's lookup names the account.
    auto signer = std::async(std::launch::async, [&] {
        if (!platform_.WaitForRequests(1, 5s)) return LookupAnswer{};
        platform_.Route("GET", nav, StandInPlatform::Json(Nav(true, account)));
        return BilibiliConfigLoader::LookupAccount(500ms);
    });
    BilibiliApi api;
    ASSERT_TRUE(api.Init()) << log_.Dump();
    ASSERT_EQ(signer.get().kind, LookupAnswer::Kind::Taken);
    ASSERT_TRUE(PumpEventsUntil([&] { return Config::GetInstance().GetRoomId() == 4343u; })) << log_.Dump();
    std::lock_guard lock(mutex);
    EXPECT_EQ(downloadsOnWindowsThread, std::vector<bool>{false});
}

// Only a reply that named the room's owner answers the start's room lookup:
// a reply without the owner, or the live-state refresh of a robot the user
// started by hand meanwhile, leaves the lookup asked again until the owner
// is known.
TEST_F(RobotControlTest, RoomRetryEndsOnlyWithAReplyNamingTheOwner)
{
    ASSERT_NO_FATAL_FAILURE(StoreLoginWithChosenRoom());
    struct Restore {
        ~Restore() { BilibiliConfigLoader::SetAccountWaitLimit(15s); }
    } restore;
    const std::uint64_t owners[] = {9101, 9102};  // a new owner per case
    LiveSessionOptions options;
    options.maxReconnectAttempts = 0;
    json withoutOwner = RoomReply(owners[0], true);
    withoutOwner["data"].erase("uid");
    {
        SCOPED_TRACE("a reply without its owner");
        LiveApi().Route("GET", "/room/v1/Room/get_info", StandInPlatform::Json(withoutOwner));
        BilibiliApi api;
        api.SetRobotOptions(options);
        api.SetRetryPause(200ms);
        ASSERT_TRUE(api.Init()) << log_.Dump();
        const std::size_t asked = RoomRequests();
        EXPECT_TRUE(PumpEventsUntil([&] { return RoomRequests() >= asked + 2; }, 5s)) << "asked again";
        EXPECT_EQ(api.accountNotice(), QString::fromUtf8(BilibiliApi::kUnreachableNotice));
        EXPECT_FALSE(api.RobotIsRunning()) << "joined a room whose owner is not known";
        LiveApi().Route("GET", "/room/v1/Room/get_info", StandInPlatform::Json(RoomReply(owners[0], true)));
        EXPECT_TRUE(PumpEventsUntil([&] { return Config::GetInstance().GetLiveAnchorUID() == owners[0]; }, 5s));
        ASSERT_TRUE(PumpEventsUntil([&] { return api.RobotIsRunning(); })) << log_.Dump();
        api.StopRobot();
    }
    {
        SCOPED_TRACE("the refresh of a robot started by hand");
        LiveApi().Route("GET", "/room/v1/Room/get_info", StandInHttpServer::Reply{.stall = true});
        BilibiliApi api;
        api.SetRobotOptions(options);
        api.SetRetryPause(1500ms);  // the refresh's reply comes long before the next attempt
        ASSERT_TRUE(api.Init()) << log_.Dump();
        ASSERT_TRUE(SettleStart());
        EXPECT_EQ(api.accountNotice(), QString::fromUtf8(BilibiliApi::kUnreachableNotice));
        LiveApi().Route("GET", "/room/v1/Room/get_info", StandInPlatform::Json(RoomReply(owners[1], true)));
        ASSERT_TRUE(api.RunRobot()) << log_.Dump();  // 连接房间
        EXPECT_TRUE(PumpEventsUntil([&] { return Config::GetInstance().GetLiveAnchorUID() == owners[1]; }, 6s))
            << "the owner is still " << Config::GetInstance().GetLiveAnchorUID();
        EXPECT_TRUE(PumpEventsUntil([&] { return api.accountNotice().isEmpty(); }, 6s))
            << api.accountNotice().toStdString();
        api.StopRobot();
    }
}

// The maker's copy takes over the provisional settings after the start
// joined their room 4242. When it names another room, the robot leaves the
// old room and, as after a load, the new chosen room is set up, looked up
// and joined; when it names the same room, the robot stays connected.
class MakersLateCopyTest : public RobotControlTest, public ::testing::WithParamInterface<std::uint64_t> {};

TEST_P(MakersLateCopyTest, MovesTheRobotOnlyToAnotherRoom)
{
    const std::uint64_t copyRoom = GetParam();
    const bool moves = copyRoom != 4242;
    ASSERT_TRUE(BiliLogin::StoreCookieFile(Config::GetCookieFilePath(), kCookie));
    ASSERT_TRUE(StoreSettingsRow(
        kRobotUid,
        R"({"timestamp":1,"roomId":4242,"roomIdChosen":true,"robotAuthorizationCode":"C","settingsProvisional":true})"));
    std::promise<std::optional<MakerAnswer>> answer;
    std::shared_future<std::optional<MakerAnswer>> answered = answer.get_future().share();
    SettingsSync::SetDownloadHook([answered](std::uint64_t, std::chrono::milliseconds limit) {
        if (answered.wait_for(limit) != std::future_status::ready) return std::optional<MakerAnswer>();
        return answered.get();
    });
    struct AnswerAtEnd {
        std::promise<std::optional<MakerAnswer>>& answer;
        bool given = false;
        ~AnswerAtEnd()
        {
            if (!given) answer.set_value(std::nullopt);
        }
    } answerAtEnd{answer};

    ASSERT_TRUE(api_.Init()) << log_.Dump();
    // The join follows from the session (the maker's late copy holds a lane thread meanwhile).
    ASSERT_TRUE(PumpEventsUntil([&] { return api_.RobotIsRunning(); })) << log_.Dump();
    ASSERT_TRUE(Config::GetInstance().IsProvisional());
    ASSERT_TRUE(Authenticated(1)) << log_.Dump();
    const auto roomOf = [](const StandInLiveServer::Packet& auth) {
        return json::parse(auth.body).value("roomid", std::uint64_t{0});
    };
    ASSERT_EQ(roomOf(live_.Packets(7).back().second), 4242u);

    answer.set_value(
        MakerAnswer{200, "ok",
                    R"({"timestamp":2,"roomId":)" + std::to_string(copyRoom) +
                        R"(,"roomIdChosen":true,"robotAuthorizationCode":"C","thanksFocusNotice":"copy"})"});
    answerAtEnd.given = true;
    ASSERT_TRUE(PumpEventsUntil([&] { return !Config::GetInstance().IsProvisional(); })) << log_.Dump();
    ASSERT_EQ(Config::GetInstance().GetRoomId(), copyRoom);
    if (moves) {
        ASSERT_TRUE(PumpEventsUntil([&] { return live_.Packets(7).size() >= 2; })) << log_.Dump();
    } else {
        // Whatever the apply queued has run.
        bool marker = false;
        QMetaObject::invokeMethod(
            &api_, [&marker] { marker = true; }, Qt::QueuedConnection);
        ASSERT_TRUE(PumpEventsUntil([&] { return marker; }));
    }
    const auto auths = live_.Packets(7);
    EXPECT_EQ(auths.size(), moves ? 2u : 1u);
    EXPECT_EQ(roomOf(auths.back().second), copyRoom);
    EXPECT_EQ(log_.Count(LogLevel::Info, "Robot stopped successfully"), moves ? 1 : 0) << log_.Dump();
    EXPECT_EQ(live_.Stream().Connections(), moves ? 2u : 1u);
    EXPECT_TRUE(api_.RobotIsRunning());
    EXPECT_TRUE(HistoryTablesExist()) << "the room's rows have their tables";
    api_.StopRobot();
}

INSTANTIATE_TEST_SUITE_P(CopyRooms, MakersLateCopyTest, ::testing::Values(5151, 4242),
                         [](const auto& info) { return "Room" + std::to_string(info.param); });

// A stored login the platform could not confirm at the start and then says
// is not logged in: the main page says so, asking ends, and no robot starts
// on the settings of no account.
TEST_F(RobotControlTest, LoginRefusedAfterTheStartSaysSoAndStopsAsking)
{
    ASSERT_NO_FATAL_FAILURE(StoreLoginWithChosenRoom());
    struct Restore {
        ~Restore() { BilibiliConfigLoader::SetAccountWaitLimit(15s); }
    } restore;
    const std::string nav = "/x/web-interface/nav";
    platform_.Route("GET", nav, StandInHttpServer::Reply{.stall = true});
    BilibiliApi api;
    api.SetRetryPause(200ms);
    ASSERT_TRUE(api.Init()) << log_.Dump();
    platform_.Route("GET", nav,
                    StandInPlatform::Json({{"code", -101}, {"message", "账号未登录"}, {"data", {{"isLogin", false}}}}));
    ASSERT_TRUE(PumpEventsUntil([&] {
        return api.accountNotice() == QString::fromUtf8(BilibiliApi::kLoggedOutNotice);
    })) << api.accountNotice().toStdString()
        << log_.Dump();
    const std::size_t asked = platform_.RequestsFor(nav).size();
    EXPECT_FALSE(api.RunRobot());
    PumpEventsUntil([] { return false; }, 1s);  // five retry pauses
    EXPECT_EQ(platform_.RequestsFor(nav).size(), asked) << "asked again after the logout";
    EXPECT_FALSE(api.RobotIsRunning());

    // 切换账号: the login page says why it opened.
    api.RequestLoginQRCode();
    EXPECT_EQ(api.accountNotice(), QString::fromUtf8(BilibiliApi::kLoginExpiredNotice));
}

// While the start still waits for the account's answer the page shows the
// room the account's stored settings name, not the built-in default; 连接房间
// then starts no robot: it would join the room the page shows with the
// built-in settings and stay there once the account's own settings came.
// The account's chosen room is joined once the answer comes.
TEST_F(RobotControlTest, ConnectBeforeTheAccountAnswerStartsNoRobot)
{
    ASSERT_NO_FATAL_FAILURE(StoreLoginWithChosenRoom());
    struct Restore {
        ~Restore() { BilibiliConfigLoader::SetAccountWaitLimit(15s); }
    } restore;
    const std::string nav = "/x/web-interface/nav";
    platform_.Route("GET", nav, StandInHttpServer::Reply{.stall = true});
    LiveSessionOptions options;
    options.maxReconnectAttempts = 0;
    BilibiliConfig::GetInstance().SetRoomId(BilibiliConfig::kDefaultRoomId);  // as a fresh program
    BilibiliApi api;
    api.SetRobotOptions(options);
    api.SetRetryPause(300ms);
    ASSERT_TRUE(api.Init()) << log_.Dump();
    ASSERT_TRUE(SettleStart());
    ASSERT_EQ(api.accountNotice(), QString::fromUtf8(BilibiliApi::kUnreachableNotice));
    // Read by the history file's writer, then shown.
    EXPECT_TRUE(PumpEventsUntil([] { return Config::GetInstance().GetRoomId() == 4242u; }))
        << "the page shows the account's stored room";
    EXPECT_EQ(Config::GetInstance().GetRobotUID(), 0u) << "nothing of the account is loaded";
    // As the main page connects: the room typed, chosen, then the robot.
    Config::GetInstance().SetRoomId(5151);
    Config::GetInstance().MarkRoomIdChosen();
    EXPECT_FALSE(api.RunRobot());
    EXPECT_FALSE(api.RobotIsRunning());

    platform_.Route("GET", nav, StandInPlatform::Json(Nav(true, kRobotUid)));
    ASSERT_TRUE(PumpEventsUntil([&] { return api.RobotIsRunning(); })) << log_.Dump();
    EXPECT_EQ(Config::GetInstance().GetRoomId(), 4242u);
    ASSERT_TRUE(live_.WaitForPackets(7, 1, 5s)) << log_.Dump();
    std::size_t joins = 0;
    for (const auto& request : LiveApi().Requests()) {
        if (request.path != kDanmuInfoPath) continue;
        ++joins;
        EXPECT_NE(request.rawQuery.find("id=4242"), std::string::npos) << request.rawQuery;
    }
    EXPECT_GT(joins, 0u);
    api.StopRobot();
}

// The stored room is read where a wait belongs, by the history file's
// writer: at a start whose account answer is missing while another program
// (the user's sqlcipher shell) keeps reads out of an older history file, the
// start does not wait for the file, the session goes on saying the platform
// is out of reach and asking it again while the lock stays, and the page
// shows the account's stored room once the file frees. In a child process
// of its own: the file is opened there for the first time.
TEST_F(BilibiliApiTest, StoredRoomShownAtTheStartIsReadOffTheWindowsThread)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const auto run = [this] {
        const std::string row = R"({"timestamp":1,"roomId":4242,"roomIdChosen":true})";
        // The row as an earlier run left it, written by the shell.
        const std::string script = std::string("sqlcipher ") + DataBase::kFileName + " <<'END'\nPRAGMA key = '" +
                                   kHistoryKey +
                                   "';\nCREATE TABLE config (uid INTEGER PRIMARY KEY, jsonConfig TEXT);\n"
                                   "INSERT INTO config VALUES (" +
                                   std::to_string(kRobotUid) + ", '" + row + "');\nEND\n";
        if (std::system(script.c_str()) != 0) _exit(10);
        if (!BiliLogin::StoreCookieFile(Config::GetCookieFilePath(), kCookie)) _exit(11);
        BilibiliConfigLoader::SetAccountWaitLimit(300ms);
        platform_.Route("GET", "/x/web-interface/nav", StandInPlatform::Text("busy", 500));
        BilibiliConfig::GetInstance().SetRoomId(BilibiliConfig::kDefaultRoomId);
        HeldWriteLock held(DataBase::kFileName, kHistoryKey, HeldWriteLock::Mode::Exclusive);
        BilibiliApi api;
        api.SetRetryPause(300ms);
        if (!api.Init()) _exit(12);
        const std::size_t asked = platform_.RequestsFor("/x/web-interface/nav").size();
        if (!PumpEventsUntil([&] {
                return api.accountNotice() == QString::fromUtf8(BilibiliApi::kUnreachableNotice) &&
                       platform_.RequestsFor("/x/web-interface/nav").size() >= asked + 2;
            }))
            _exit(13);                                              // the session stood behind the lock
        if (Config::GetInstance().GetRoomId() == 4242u) _exit(14);  // read through the lock
        held.Release();                                             // the user's shell leaves
        if (!PumpEventsUntil([] { return Config::GetInstance().GetRoomId() == 4242u; }, 8s)) _exit(15);
        if (Config::GetInstance().GetRobotUID() != 0) _exit(16);  // nothing of the account loaded
        _exit(0);
    };
    EXPECT_EXIT(run(), ::testing::ExitedWithCode(0), "");
}

// A start whose account answer is missing while another program (the
// user's sqlcipher shell) keeps reads out of an older history file: the
// stored room's read waits at the file's writer; when the platform then
// names the account, its settings read queues behind that read, and the
// store says they wait for another program's hold (the window names it),
// not only that they are being read. Once the shell leaves they are applied.
// In a child process of its own: the file is opened there for the first time.
TEST_F(BilibiliApiTest, SettingsReadQueuedBehindTheStoredRoomsReadSaysTheHold)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const auto run = [this] {
        const std::string row = R"({"timestamp":1,"roomId":4242,"roomIdChosen":true,"thanksGiftTimeout":4})";
        const std::string script = std::string("sqlcipher ") + DataBase::kFileName + " <<'END'\nPRAGMA key = '" +
                                   kHistoryKey +
                                   "';\nCREATE TABLE config (uid INTEGER PRIMARY KEY, jsonConfig TEXT);\n"
                                   "INSERT INTO config VALUES (" +
                                   std::to_string(kRobotUid) + ", '" + row + "');\nEND\n";
        if (std::system(script.c_str()) != 0) _exit(10);
        if (!BiliLogin::StoreCookieFile(Config::GetCookieFilePath(), kCookie)) _exit(11);
        BilibiliConfigLoader::SetAccountWaitLimit(300ms);
        platform_.Route("GET", "/x/web-interface/nav", StandInPlatform::Text("busy", 500));
        auto held = std::make_unique<HeldWriteLock>(DataBase::kFileName, kHistoryKey, HeldWriteLock::Mode::Exclusive);
        BilibiliApi api;
        api.SetRetryPause(300ms);
        if (!api.Init()) _exit(12);
        // The stored room's read meets the lock.
        if (!WaitUntil([&] { return log_.CountContaining(LogLevel::Warning, "A history read waits") > 0; })) _exit(13);
        platform_.Route("GET", "/x/web-interface/nav", StandInPlatform::Json(Nav(true, kRobotUid)));
        const auto heldState = [] {
            return Config::GetInstance().GetRobotUID() == kRobotUid &&
                   Config::GetInstance().GetSettingsState() == Config::SettingsState::Held;
        };
        if (!PumpEventsUntil(heldState, 8s)) _exit(14);  // said only "正在读取设置…"
        held.reset();                                    // the user's shell leaves
        if (!PumpEventsUntil([] { return Config::GetInstance().GetSettingsState() == Config::SettingsState::Read; },
                             8s))
            _exit(15);
        if (Config::GetInstance().GetThanksGiftTimeout() != 4) _exit(16);
        _exit(0);
    };
    EXPECT_EXIT(run(), ::testing::ExitedWithCode(0), "");
}

// Confirmed scans whose settings reads wait behind another program's lock
// on an older history file (one that keeps reads out) hold no thread of the
// background lane: each 刷新二维码 draws its code while the lock stays (the
// lane has three threads), the settings store says the account's settings
// wait for another program, and once the file frees only the last scan's
// login is set up; the reads of the scans given up on are dropped, their
// settings never applied. In a child process of its own: the file is opened
// there for the first time.
TEST_F(BilibiliApiTest, ScansWhoseSettingsWaitBehindALockHoldNoLaneThread)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const auto run = [this] {
        static constexpr std::uint64_t kNew = 5000000009ULL;
        const std::string script =
            std::string("sqlcipher ") + DataBase::kFileName + " <<'END'\nPRAGMA key = '" + kHistoryKey +
            "';\nCREATE TABLE config (uid INTEGER PRIMARY KEY, jsonConfig TEXT);\n"
            "INSERT INTO config VALUES (" +
            std::to_string(kNew) + R"(, '{"timestamp":1,"robotAuthorizationCode":"N"}');)" + "\nEND\n";
        if (std::system(script.c_str()) != 0) _exit(10);
        // The user's shell holds the file before the program opens it.
        auto held = std::make_unique<HeldWriteLock>(DataBase::kFileName, kHistoryKey, HeldWriteLock::Mode::Exclusive);
        BilibiliApi api;
        for (int scan = 1; scan <= 5; ++scan) {
            RouteQrLoginOf(kNew, std::to_string(scan));
            if (NewLoginCode(api).isEmpty()) _exit(10 + scan);  // no code drawn
            const bool settingUp = PumpEventsUntil([&] {
                return !api.IsLoginSuccess() && api.accountNotice() == QString::fromUtf8(BilibiliApi::kSettingUpNotice);
            });
            if (!settingUp) _exit(20 + scan);
        }
        if (!WaitUntil([&] { return log_.CountContaining(LogLevel::Warning, "A history read waits") > 0; })) _exit(30);
        // The store has it from the read queued to the writer: the
        // account's settings wait for another program (the window says so).
        const auto heldState = [] {
            return Config::GetInstance().GetSettingsState() == Config::SettingsState::Held &&
                   Config::GetInstance().GetRobotUID() == kNew;
        };
        if (!PumpEventsUntil(heldState)) _exit(34);
        held.reset();  // the user's shell leaves
        if (!PumpEventsUntil([&] { return api.IsLoginSuccess(); })) _exit(31);
        if (Config::GetInstance().GetRobotUID() != kNew || Config::GetInstance().GetRobotAuthorizationCode() != "N")
            _exit(32);
        // The earlier scans' reads were answered first, in order.
        if (log_.CountContaining(LogLevel::Info, "its settings are not applied") != 0) _exit(33);
        _exit(0);
    };
    EXPECT_EXIT(run(), ::testing::ExitedWithCode(0), "");
}

// 切换账号 while the platform is out of reach: the login page opens, and the
// previous account's retries end there. Its room is not joined behind the
// login page when the platform answers again, and the page does not say the
// platform is being tried.
TEST_F(RobotControlTest, RoomOwnerRetryEndsWhenTheLoginPageOpens)
{
    ASSERT_NO_FATAL_FAILURE(StoreLoginWithChosenRoom());
    struct Restore {
        ~Restore() { BilibiliConfigLoader::SetAccountWaitLimit(15s); }
    } restore;
    LiveApi().Route("GET", "/room/v1/Room/get_info", StandInHttpServer::Reply{.stall = true});
    BilibiliApi api;
    api.SetRetryPause(50ms);
    ASSERT_TRUE(api.Init()) << log_.Dump();
    const std::size_t asked = RoomRequests();
    ASSERT_TRUE(PumpEventsUntil([&] { return RoomRequests() >= asked + 1; })) << "retrying";

    api.StopRobot();  // 切换账号: the login page opens and asks for its code
    api.RequestLoginQRCode();
    EXPECT_TRUE(api.accountNotice().isEmpty()) << api.accountNotice().toStdString();
    LiveApi().Route("GET", "/room/v1/Room/get_info", StandInPlatform::Json(RoomReply(owner_, true)));
    EXPECT_FALSE(PumpEventsUntil([&] { return api.RobotIsRunning(); }, 1500ms)) << "joined behind the login page";
    EXPECT_TRUE(api.accountNotice().isEmpty()) << api.accountNotice().toStdString();
}

// The previous account's room lookup, still out when 切换账号 and a new
// scan set up another account in another room, names no owner when it
// comes: the new room's owner stays the one its own lookup found.
TEST_F(RobotControlTest, LateRoomAnswerOfAnOvertakenLoginKeepsTheNewRoomsOwner)
{
    ASSERT_NO_FATAL_FAILURE(StoreLoginWithChosenRoom());
    struct Restore {
        ~Restore() { BilibiliConfigLoader::SetAccountWaitLimit(15s); }
    } restore;
    static constexpr std::uint64_t kOther = 5000000040ULL;
    static constexpr std::uint64_t kOldOwner = 9301, kNewOwner = 9302;
    ASSERT_TRUE(StoreSettingsRow(kOther, R"({"timestamp":1,"roomId":5151,"robotAuthorizationCode":"D"})"));
    std::atomic<int> oldRoomAnswers{0};
    LiveApi().Route("GET", "/room/v1/Room/get_info", [&](const RecordedRequest& request) {
        if (request.rawQuery != "room_id=4242") return StandInPlatform::Json(RoomReply(kNewOwner, false));
        auto late = StandInPlatform::Json(RoomReply(kOldOwner, true));
        late.delay = 2500ms;  // past the start's wait (300 ms here) and the new login's set-up
        ++oldRoomAnswers;
        return late;
    });
    BilibiliApi api;
    ASSERT_TRUE(api.Init()) << log_.Dump();
    ASSERT_TRUE(SettleStart());
    ASSERT_EQ(api.accountNotice(), QString::fromUtf8(BilibiliApi::kUnreachableNotice));

    api.StopRobot();  // 切换账号, and the other account scans
    RouteQrLoginOf(kOther, "40");
    ASSERT_FALSE(NewLoginCode(api).isEmpty());
    ASSERT_TRUE(PumpEventsUntil([&] { return api.IsLoginSuccess(); })) << log_.Dump();
    ASSERT_EQ(Config::GetInstance().GetRoomId(), 5151u);
    ASSERT_EQ(Config::GetInstance().GetLiveAnchorUID(), kNewOwner);
    // The old room's answer comes (one per request asked for it).
    PumpEventsFor(3s);
    ASSERT_GE(oldRoomAnswers.load(), 1);
    EXPECT_EQ(Config::GetInstance().GetLiveAnchorUID(), kNewOwner) << "the old room's owner";
    EXPECT_FALSE(api.RobotIsRunning());
}

TEST_F(RobotControlTest, OtherThreadsAskWhileTheRobotIsReplaced)
{
    std::atomic<bool> done{false};
    std::atomic<int> answers{0};
    std::vector<std::thread> readers;
    for (int i = 0; i < 3; ++i) {
        readers.emplace_back([&] {
            while (!done) {
                api_.RobotIsRunning();
                api_.IsRoomLiving();
                ++answers;
            }
        });
    }
    for (int round = 0; round < 3; ++round) {
        ASSERT_TRUE(api_.RunRobot());
        EXPECT_FALSE(api_.RunRobot());
        ASSERT_TRUE(api_.RunRobot());
        api_.StopRobot();
    }
    done = true;
    for (auto& reader : readers) reader.join();
    EXPECT_GT(answers, 0);
}

TEST_F(RobotControlTest, LiveStateOnTheSharedIoThreadNeverWaitsForTheNetwork)
{
    ASSERT_TRUE(api_.RunRobot());
    ASSERT_TRUE(PumpEventsUntil([&] { return api_.IsRoomLiving(); }));

    // The cached state grows old and the platform stops answering.
    LiveApi().Route("GET", "/room/v1/Room/get_info", StandInHttpServer::Reply{.stall = true});
    const auto asked = RoomRequests();
    ManualClock clock;
    clock.Advance(301s);
    std::optional<ScopedClock> installed(std::in_place, clock);
    auto answer = std::make_shared<std::promise<bool>>();
    auto future = answer->get_future();
    boost::asio::post(IoManager::GetInstance().GetIoContext(),
                      [this, answer] { answer->set_value(api_.IsRoomLiving()); });
    const bool answered = future.wait_for(3s) == std::future_status::ready;
    // The refresh it started elsewhere is out (and reads no clock until answered).
    EXPECT_TRUE(PumpEventsUntil([&] { return RoomRequests() > asked; }));
    // ... and waits for its answer apart from the live messages' pool.
    EXPECT_TRUE(WaitBehindPool(GetSharedThreadPool(), 4, 2s)) << "a worker waits for the room request";
    installed.reset();
    ASSERT_TRUE(answered) << "the I/O thread waited for a request that needs the I/O thread";
    EXPECT_TRUE(future.get()) << "the last known state";
    api_.StopRobot();
}

// Six timed danmaku fire once a minute; when the cached live state has gone
// stale the room host is silent, while live messages arrive at 4,000 a
// second and the window's status timer asks too. Nobody waits for the host:
// one request goes out, the parsing pool keeps up (nothing dropped, a task
// starts well within the host's stall), the GUI thread (and so the overlay
// on it) answers well within it too, and the timed danmaku go on with the
// last known state. The bound is far above a loaded machine's scheduling
// (its speed is the benchmarks' matter) and far below the stall, which lasts
// the whole test.
TEST_F(RobotControlTest, TimedDanmakuAndStatusTimerNeverWaitForASilentRoomHost)
{
    constexpr auto kNoWait = 1s;
    auto& overlay = GiftDisplayServer::Instance();
    ASSERT_TRUE(overlay.Start(0));
    QWebSocket page;
    int pongs = 0;
    QObject::connect(&page, &QWebSocket::pong, [&] { ++pongs; });
    page.open(QUrl(QStringLiteral("ws://127.0.0.1:%1/").arg(overlay.GetPort())));
    ASSERT_TRUE(PumpEventsUntil([&] { return page.state() == QAbstractSocket::ConnectedState; }));

    // The shell's hooks, pointed at this test's object (TearDown puts them back).
    RobotHooks::SetRobotRunningHook([this] { return api_.RobotIsRunning(); });
    RobotHooks::SetCurrentRunHook([this] { return api_.CurrentRun(); });
    RobotHooks::SetRoomLivingHook([this] { return api_.IsRoomLiving(); });
    int livingChanges = 0;
    QObject::connect(&api_, &BilibiliApi::roomLivingChanged, [&] { ++livingChanges; });
    ASSERT_TRUE(api_.RunRobot());
    ASSERT_TRUE(PumpEventsUntil([&] { return livingChanges > 0; })) << "the start's room reply is announced";
    ASSERT_TRUE(api_.IsRoomLiving());

    // Timers from here on run on the manual clock; the cache is stamped on
    // the system clock, which the manual one starts from.
    ManualClock clock;
    ScopedClock installed(clock);
    std::vector<std::int32_t> ids;
    for (int i = 0; i < 6; ++i) ids.push_back(Config::GetInstance().AddTimedDanmuku(1, {fmt::format("定时 {}", i)}));
    std::atomic<int> timedSent{0};
    MessageDeque::Options options;
    options.send = [&](const DanmuQueueItem&) {
        ++timedSent;
        return true;
    };
    options.waitGap = [](std::chrono::milliseconds) {};
    MessageDeque queue(Config::GetInstance(), options);  // asks for the live state on the worker pool
    queue.InitTimedDanmukus();

    LiveApi().Route("GET", "/room/v1/Room/get_info", StandInHttpServer::Reply{.stall = true});
    const auto asked = RoomRequests();
    EntityPool::GetInstance().SetCreator(BiliApiUtil::LiveCommand::Danmu,
                                         [] { return std::make_shared<StoringDanmakuCommand>(); });
    ProcessingMessageThreadPool& parsing = ProcessingMessageThreadPool::GetInstance();
    const std::uint64_t droppedBefore = parsing.DroppedCount();
    const std::uint64_t executedBefore = StoringDanmakuCommand::Executed();
    std::vector<std::chrono::steady_clock::duration> overlayAnswers;
    {
        PoolProbe probe(GetSharedThreadPool());
        LiveMessageFeeder feeder(4000);
        // Minutes 1 to 5 answer from the cache; minute 6 finds it stale.
        for (int minute = 1; minute <= 8; ++minute) {
            clock.Advance(1min);
            // The status timer's question, then the overlay's ping behind it.
            QTimer::singleShot(0, &api_, [this] { api_.IsRoomLiving(); });
            const auto pinged = std::chrono::steady_clock::now();
            const int before = pongs;
            page.ping();
            EXPECT_TRUE(PumpEventsUntil([&] { return pongs > before; }));
            overlayAnswers.push_back(std::chrono::steady_clock::now() - pinged);
            std::this_thread::sleep_for(400ms);  // live messages go on meanwhile
        }
        const std::uint64_t sent = feeder.Stop();
        probe.Stop();
        EXPECT_TRUE(WaitUntil([&] { return StoringDanmakuCommand::Executed() - executedBefore >= sent; }))
            << StoringDanmakuCommand::Executed() - executedBefore << " of " << sent << " messages run";
        EXPECT_EQ(parsing.DroppedCount() - droppedBefore, 0u);
        EXPECT_GT(probe.Tasks(), 0u);
        EXPECT_LT(probe.MaxDelay(), kNoWait)
            << std::chrono::duration_cast<std::chrono::milliseconds>(probe.MaxDelay()).count() << " ms";
    }
    EntityPool::GetInstance().SetCreator(BiliApiUtil::LiveCommand::Danmu, {});
    for (const auto answered : overlayAnswers)
        EXPECT_LT(answered, kNoWait) << std::chrono::duration_cast<std::chrono::milliseconds>(answered).count()
                                     << " ms for the overlay's pong";
    EXPECT_EQ(RoomRequests() - asked, 1u) << "one refresh in flight, however many ask";
    // Every firing queued its text with the last known state (live).
    EXPECT_TRUE(WaitUntil([&] { return timedSent.load() >= 6 * 8; })) << timedSent.load();

    queue.StopAllTimedDanmuku();
    for (const auto id : ids) Config::GetInstance().RemoveTimedDanmuku(id);
    page.close();
    api_.StopRobot();
}

TEST_F(BilibiliApiTest, GiftExpirationTimeIsStoredAndPushedToTheOverlayOnce)
{
    auto& server = GiftDisplayServer::Instance();
    ASSERT_TRUE(server.Start(0));
    QWebSocket page;
    QStringList received;
    QObject::connect(&page, &QWebSocket::textMessageReceived, [&](const QString& text) { received << text; });
    page.open(QUrl(QStringLiteral("ws://127.0.0.1:%1/").arg(server.GetPort())));
    ASSERT_TRUE(PumpEventsUntil([&] { return received.size() >= 4; }));  // the settings a new page gets
    received.clear();

    BilibiliApi api;
    int changes = 0;
    QObject::connect(&api, &BilibiliApi::giftExpirationTimeChanged, [&] { ++changes; });
    const int current = api.giftExpirationTime();
    api.setGiftExpirationTime(current);
    api.setGiftExpirationTime(-1);
    // The server answers a ping behind anything it sent before.
    int pongs = 0;
    QObject::connect(&page, &QWebSocket::pong, [&] { ++pongs; });
    page.ping();
    ASSERT_TRUE(PumpEventsUntil([&] { return pongs == 1; }));
    EXPECT_EQ(changes, 0);
    EXPECT_TRUE(received.isEmpty());

    api.setGiftExpirationTime(current + 5);
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(api.giftExpirationTime(), current + 5);
    EXPECT_EQ(Config::GetInstance().GetGiftExpirationTime(), static_cast<std::uint32_t>(current + 5));
    ASSERT_TRUE(PumpEventsUntil([&] { return !received.isEmpty(); }));
    const json message = json::parse(received.front().toStdString());
    EXPECT_EQ(message.value("type", ""), "gift_expiration_time_changed") << message.dump();
    EXPECT_EQ(message.value("data", json()), current + 5) << message.dump();
    page.close();
}

TEST(ServiceHooksTest, SettingsAndRobotStateReachTheirServices)
{
    LogCapture log;
    StandInMakerServer maker;
    maker.Script("download_config", StandInMakerServer::Answer::Payload(200, "ok", R"("{\"canSignIn\":true}")"));
    auto& manager = AccountManager::GetInstance();
    ASSERT_TRUE(manager.Init(maker.Host(), maker.Port(), maker.PublicKeyPem(), maker.AppToken()));
    InstallServiceHooks();

    const auto download = SettingsSync::Download(31, 10s);
    ASSERT_TRUE(download);
    EXPECT_EQ(download->code, 200);
    EXPECT_EQ(download->data, R"({"canSignIn":true})");

    std::promise<std::optional<MakerAnswer>> uploaded;
    ASSERT_TRUE(
        SettingsSync::Upload(31, R"({"x":1})", [&](std::optional<MakerAnswer> answer) { uploaded.set_value(answer); }));
    auto answer = uploaded.get_future();
    ASSERT_EQ(answer.wait_for(10s), std::future_status::ready);
    EXPECT_TRUE(answer.get());
    const auto requests = maker.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].action, "download_config");
    EXPECT_EQ(requests[1].action, "upload_config");
    EXPECT_EQ(requests[1].uid, 31u);
    EXPECT_EQ(requests[1].data, R"({"x":1})");

    // The maker saying it holds no copy (no data, or null) arrives as code
    // 200 with empty data, which the store tells from a failure.
    for (const auto& none :
         {StandInMakerServer::Answer::Payload(200, "ok"), StandInMakerServer::Answer::Payload(200, "ok", "null")}) {
        maker.Script("download_config", none);
        const auto noCopy = SettingsSync::Download(31, 10s);
        ASSERT_TRUE(noCopy);
        EXPECT_EQ(noCopy->code, 200);
        EXPECT_EQ(noCopy->data, "");
    }
    maker.Script("download_config", StandInMakerServer::Answer::Rejected("denied"));
    const auto rejected = SettingsSync::Download(31, 10s);
    ASSERT_TRUE(rejected);
    EXPECT_NE(rejected->code, 200);

    // The commands' chat requests go to the maker's chat action.
    maker.Script("chat", StandInMakerServer::Answer::Payload(200, "ok", R"("你好")"));
    std::promise<std::optional<CommandSinks::ChatReply>> replied;
    CommandSinks::ChatRequest chat{
        .uid = 31, .userName = "观众", .roomId = "4242", .systemPrompt = "p", .wakeWord = "w", .content = "w 在吗"};
    ASSERT_TRUE(
        CommandSinks::SendChat(chat, [&](std::optional<CommandSinks::ChatReply> reply) { replied.set_value(reply); }));
    auto reply = replied.get_future();
    ASSERT_EQ(reply.wait_for(10s), std::future_status::ready);
    const auto chatReply = reply.get();
    ASSERT_TRUE(chatReply);
    EXPECT_EQ(chatReply->code, 200);
    EXPECT_EQ(chatReply->data, "你好");
    EXPECT_EQ(maker.Requests().back().action, "chat");

    // Their danmaku rows reach the live list on its own thread.
    auto* danmaku = DanmakuModel::Instance();
    danmaku->clearMessages();
    std::thread([] { CommandSinks::ShowDanmaku("舰长", "来了", 3); }).join();
    ASSERT_TRUE(PumpEventsUntil([&] { return danmaku->rowCount() == 1; }));
    EXPECT_EQ(danmaku->data(danmaku->index(0, 0), DanmakuModel::TextRole).toString(), "来了");
    EXPECT_EQ(danmaku->data(danmaku->index(0, 0), DanmakuModel::TypeRole).toInt(), 3);

    // The live layer asks the process-wide API object, made on this thread.
    EXPECT_EQ(BilibiliApi::GetInstance()->thread(), QThread::currentThread());
    EXPECT_EQ(DanmakuModel::Instance()->thread(), QThread::currentThread());
    EXPECT_EQ(PkOppositeHomepage::GetInstance()->thread(), QThread::currentThread());
    EXPECT_FALSE(RobotHooks::RobotIsRunning());
    EXPECT_TRUE(log.Contains(LogLevel::Error, "Robot is not initialized"));

    manager.Init("", "", "", "");  // later saves of this program go nowhere
}

// A start with a provisional row (left by a start whose maker could not be
// had) and each answer the maker can give to the download of its copy, over
// the program's own hooks. "None held" (code 200 without data, or 404 in the
// payload, under either HTTP status) makes the local document the account's: the
// save uploads it and the account gets its authorization code. Any failure
// keeps it provisional: nothing reaches the maker. Either way the start goes
// on with the local document, a silent maker holding it only briefly.
TEST(MakersCopyAtStartTest, OnlyNoneHeldMakesTheProvisionalDocumentTheAccounts)
{
    using Answer = StandInMakerServer::Answer;
    struct Case {
        const char* name;
        Answer answer;
        bool noneHeld;
    };
    const std::vector<Case> cases = {
        {"code 200 without data", Answer::Payload(200, "ok"), true},
        {"code 200 with null", Answer::Payload(200, "ok", "null"), true},
        {"code 404", Answer::Payload(404, "not found"), true},
        {"HTTP 404 sealing code 404",
         [] {
             Answer answer = Answer::Payload(404, "not found");
             answer.httpStatus = 404;
             return answer;
         }(),
         true},
        // A proxy's or another path's 404 is not the maker's word.
        {"HTTP 404 not from the maker", Answer::Raw("<html>Not Found</html>", 404), false},
        {"code 500", Answer::Payload(500, "down"), false},
        {"HTTP 500", Answer::HttpError(500), false},
        {"silent", Answer::Silent(), false},
        {"not an envelope", Answer::Raw("<html>busy</html>"), false},
        {"copy that is no object", Answer::Payload(200, "ok", "[1]"), false},
    };
    LogCapture log;
    StandInMakerServer maker;
    auto& manager = AccountManager::GetInstance();
    ASSERT_TRUE(manager.Init(maker.Host(), maker.Port(), maker.PublicKeyPem(), maker.AppToken()));
    InstallServiceHooks();
    ASSERT_TRUE(DataBase::GetInstance().CreateTables());
    auto& platform = BilibiliConfig::GetInstance();
    platform.ExpectAccount(0);  // the accounts below are named by their answers alone

    std::uint64_t uid = 6100000000ULL;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ++uid;
        platform.HandleAccountReply(
            json{{"code", 0}, {"data", {{"isLogin", true}, {"mid", uid}, {"uname", "robot"}}}}.dump());
        platform.SetRobotLiveRoomId(uid, 555);
        ASSERT_TRUE(DataBase::GetInstance().SaveConfig(
            uid, R"({"timestamp":1,"canThanksGift":true,"settingsProvisional":true})"));
        maker.Script("download_config", c.answer);
        maker.ClearRequests();

        Config start;
        const auto began = std::chrono::steady_clock::now();
        ASSERT_TRUE(start.LoadSettings());
        EXPECT_LT(std::chrono::steady_clock::now() - began, 10s) << "the window waits for this";
        EXPECT_TRUE(start.CanThanksGift());
        start.SetCanThanksShare(!start.CanThanksShare());  // the user's first edit saves
        const std::uint64_t mark = manager.NextRequestNumber();
        ASSERT_TRUE(start.SaveToJson());
        ASSERT_TRUE(start.WaitForCodeRegistration(10s));
        ASSERT_TRUE(manager.WaitForRequestsFrom(mark, 10s));

        std::vector<std::string> uploads;
        int registrations = 0;
        const auto readRequests = [&] {
            uploads.clear();
            registrations = 0;
            for (const auto& request : maker.Requests()) {
                if (request.action == "upload_config" && request.uid == uid) uploads.push_back(request.data);
                if (request.action == "set_authorization_code" && request.liveRoomId == "555") ++registrations;
            }
            return !uploads.empty() && registrations > 0;
        };
        // The background registration's save and upload may still be on
        // their way to the stand-in when the test's own request has ended.
        if (c.noneHeld) WaitUntil(readRequests, 10s);
        readRequests();
        const std::string row = DataBase::GetInstance().GetConfig(uid);
        if (c.noneHeld) {
            EXPECT_FALSE(uploads.empty()) << log.Dump();
            for (const auto& upload : uploads) {
                EXPECT_NE(upload.find(R"("canThanksGift":true)"), std::string::npos) << upload;
                EXPECT_EQ(upload.find("settingsProvisional"), std::string::npos) << upload;
            }
            EXPECT_EQ(registrations, 1);
            EXPECT_EQ(row.find("settingsProvisional"), std::string::npos) << row;
        } else {
            EXPECT_TRUE(uploads.empty()) << uploads.front();
            EXPECT_EQ(registrations, 0);
            EXPECT_NE(row.find(R"("settingsProvisional":true)"), std::string::npos) << row;
        }
    }
    platform.SetRobotLiveRoomId(0, 0);
    platform.HandleAccountReply(Nav(true, kRobotUid).dump());
    manager.Init("", "", "", "");  // later saves of this program go nowhere
}
