#include "BiliLiveSession.h"

#include "LiveSessionSupport.h"
#include "LogCapture.h"
#include "ManualClock.h"
#include "PacketBuilder.h"
#include "Robot.h"
#include "ScopedClock.h"
#include "SharedFixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>

#include <dlfcn.h>
#include <netdb.h>

using namespace live_test;
using LiveCommand = BiliApiUtil::LiveCommand;
using Stage = BiliLiveSession::Stage;
using Action = BiliLiveSession::PresenceAction;

// A name the stand-in resolver below leaves unanswered while a SilentResolver
// lives (at most a minute), then fails as a resolver that gave up does.
constexpr const char* kSilentHost = "silent-resolver.invalid";
std::mutex gResolverMutex;
std::condition_variable gResolverAnswers;
bool gResolverSilent = false;
// A name the stand-in resolver answers late: while a LateResolver holds it,
// with the real answer once let go.
constexpr const char* kLateHost = "localhost";
bool gResolverLate = false;
// Lookups of either name that were held and have answered since.
int gHeldAnswered = 0;

// The C library's resolver, standing in for it in this program (the
// connection resolves the danmu server's name through it); every other name
// is looked up as usual.
extern "C" int getaddrinfo(const char* node, const char* service, const addrinfo* hints, addrinfo** results)
{
    if (node != nullptr && std::strcmp(node, kSilentHost) == 0) {
        std::unique_lock lock(gResolverMutex);
        gResolverAnswers.wait_for(lock, std::chrono::minutes(1), [] { return !gResolverSilent; });
        ++gHeldAnswered;
        return EAI_AGAIN;
    }
    if (node != nullptr && std::strcmp(node, kLateHost) == 0) {
        std::unique_lock lock(gResolverMutex);
        gResolverAnswers.wait_for(lock, std::chrono::minutes(1), [] { return !gResolverLate; });
        ++gHeldAnswered;
    }
    using Resolve = int (*)(const char*, const char*, const addrinfo*, addrinfo**);
    static const auto real = reinterpret_cast<Resolve>(::dlsym(RTLD_NEXT, "getaddrinfo"));
    return real(node, service, hints, results);
}

namespace {

// Holds its name's lookups (kSilentHost: unanswered, kLateHost: late)
// until released.
class SilentResolver {
public:
    explicit SilentResolver(bool& held = gResolverSilent) : held_(held) { Set(true); }
    ~SilentResolver() { Release(); }
    SilentResolver(const SilentResolver&) = delete;
    SilentResolver& operator=(const SilentResolver&) = delete;
    void Release() { Set(false); }

private:
    void Set(bool silent)
    {
        {
            std::lock_guard lock(gResolverMutex);
            held_ = silent;
        }
        gResolverAnswers.notify_all();
    }
    bool& held_;
};

int HeldAnswered()
{
    std::lock_guard lock(gResolverMutex);
    return gHeldAnswered;
}

std::string AsString(const PacketBuilder::Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

std::filesystem::path PacketFixture(const std::string& name) { return SharedFixtures::Root() / "packets" / name; }

void ExpectHeaders(const RecordedRequest& request, const BiliRequestHeader::HeaderList& expected)
{
    for (const auto& [name, value] : expected) EXPECT_EQ(request.Header(name), value) << name;
}

bool Contains(const std::vector<ParsedMessage>& messages, LiveCommand kind, const std::string& part)
{
    for (const auto& message : messages)
        if (message.kind == kind && message.json.find(part) != std::string::npos) return true;
    return false;
}

class LiveSessionTest : public LiveStreamTest {};

TEST_F(LiveSessionTest, OneRunEndToEnd)
{
    LogCapture log;
    auto options = FastOptions();
    options.heartbeatInterval = 400ms;
    RunningSession run(options);

    // The signed server-list request, with the browser headers.
    ASSERT_TRUE(live_.WaitForPackets(7, 1, 10s)) << log.Dump();
    const auto fetches = live_.DanmuInfoRequests();
    ASSERT_EQ(fetches.size(), 1u);
    EXPECT_EQ(fetches[0].method, "GET");
    EXPECT_EQ(fetches[0].Query("id"), std::to_string(kRoomId));
    EXPECT_EQ(fetches[0].Query("type"), "0");
    EXPECT_TRUE(fetches[0].Query("wts"));
    EXPECT_EQ(live_.BadSignatures(), 0u);
    ExpectHeaders(fetches[0], BiliRequestHeader::GetInstance().Headers(BiliRequestKind::LiveApiRead, kRoomId));

    // The upgrade to the last listed server, with its own headers and no compression offer.
    const auto upgrades = live_.Stream().Upgrades();
    ASSERT_EQ(upgrades.size(), 1u);
    EXPECT_EQ(upgrades[0].target, "/sub");
    EXPECT_EQ(upgrades[0].Header("Host"), "127.0.0.1:" + std::to_string(live_.Stream().Port()));
    EXPECT_FALSE(upgrades[0].Header("Sec-WebSocket-Extensions"));
    ExpectHeaders(upgrades[0], BiliRequestHeader::GetInstance().Headers(BiliRequestKind::LiveWebSocket));

    // The auth packet: one binary message, exact bytes.
    const auto frames = live_.Frames();
    ASSERT_FALSE(frames.empty());
    EXPECT_TRUE(frames[0].binary);
    const std::string authJson =
        R"({"buvid":"B3-XYZ","key":"stand-in-token-1","platform":"web","protover":3,"roomid":22608112,"type":2,"uid":160148624})";
    EXPECT_EQ(frames[0].payload, StandInLiveServer::Encode(authJson, 7, 1, 1));

    // Room entry and login presence once established.
    ASSERT_TRUE(live_.Platform().WaitForRequests(2, 5s));
    const auto requests = live_.Platform().Requests();
    const auto entry = std::find_if(requests.begin(), requests.end(),
                                    [](const auto& r) { return r.path == StandInLiveServer::kRoomEntryPath; });
    ASSERT_NE(entry, requests.end());
    EXPECT_EQ(entry->method, "POST");
    EXPECT_EQ(entry->Form("room_id"), std::to_string(kRoomId));
    EXPECT_EQ(entry->Form("platform"), "pc");
    EXPECT_EQ(entry->Form("csrf"), "jct123");
    EXPECT_EQ(entry->Form("csrf_token"), "jct123");
    ExpectHeaders(*entry, BiliRequestHeader::GetInstance().Headers(BiliRequestKind::LiveFormPost, kRoomId));
    ASSERT_TRUE(presence_->WaitForCount(1));
    EXPECT_EQ(presence_->Items()[0].action, Action::Login);
    EXPECT_EQ(presence_->Items()[0].uid, kRobotUid);
    EXPECT_EQ(presence_->Items()[0].roomId, std::to_string(kRoomId));

    // Messages pushed by the server, plain and in zlib and brotli batches, reach the parsing pool.
    using namespace PacketBuilder;
    live_.Push(AsString(Json(R"({"cmd":"DANMU_MSG","id":"plain"})")));
    live_.Push(AsString(
        ZlibPacket(Concat({Json(R"({"cmd":"DANMU_MSG","id":"z1"})"), Json(R"({"cmd":"INTERACT_WORD","id":"z2"})")}))));
    live_.Push(AsString(Concat({BrotliPacket(Concat({Json(R"({"cmd":"DANMU_MSG","id":"b1"})"),
                                                     Json(R"({"cmd":"ONLINE_RANK_COUNT","id":"no"})")})),
                                Json(R"({"cmd":"INTERACT_WORD","id":"b2"})")})));
    ASSERT_TRUE(parsed_->WaitForCount(5)) << log.Dump();
    const auto parsed = parsed_->Items();
    EXPECT_TRUE(Contains(parsed, LiveCommand::Danmu, R"("id":"plain")"));
    EXPECT_TRUE(Contains(parsed, LiveCommand::Danmu, R"("id":"z1")"));
    EXPECT_TRUE(Contains(parsed, LiveCommand::InteractWord, R"("id":"z2")"));
    EXPECT_TRUE(Contains(parsed, LiveCommand::Danmu, R"("id":"b1")"));
    EXPECT_TRUE(Contains(parsed, LiveCommand::InteractWord, R"("id":"b2")"));
    // The received-text hook saw every text, the auth reply and the unhandled
    // kind too, each with its name.
    ASSERT_TRUE(received_->WaitForCount(7)) << log.Dump();
    std::vector<std::string> received;
    for (const auto& [cmd, text] : received_->Items()) received.push_back(cmd + " " + text);
    std::sort(received.begin(), received.end());
    const std::vector<std::string> expectedTexts = {
        R"( {"code":0})",
        R"(DANMU_MSG {"cmd":"DANMU_MSG","id":"b1"})",
        R"(DANMU_MSG {"cmd":"DANMU_MSG","id":"plain"})",
        R"(DANMU_MSG {"cmd":"DANMU_MSG","id":"z1"})",
        R"(INTERACT_WORD {"cmd":"INTERACT_WORD","id":"b2"})",
        R"(INTERACT_WORD {"cmd":"INTERACT_WORD","id":"z2"})",
        R"(ONLINE_RANK_COUNT {"cmd":"ONLINE_RANK_COUNT","id":"no"})",
    };
    EXPECT_EQ(received, expectedTexts);

    // The first heartbeat 400 ms (the interval) after the auth packet, then again.
    ASSERT_TRUE(live_.WaitForPackets(2, 2, 5s));
    const auto auth = live_.Packets(7);
    const auto beats = live_.Packets(2);
    EXPECT_GE(beats[0].first - auth[0].first, 380ms);
    EXPECT_LT(beats[0].first - auth[0].first, 2s);
    EXPECT_GE(beats[1].first - beats[0].first, 380ms);
    const std::string heartbeat("\x00\x00\x00\x12\x00\x10\x00\x01\x00\x00\x00\x02\x00\x00\x00\x01{}", 18);
    EXPECT_EQ(live_.Frames()[1].payload, heartbeat);
    EXPECT_TRUE(live_.Frames()[1].binary);

    run.Session().stop();
    ASSERT_TRUE(run.Ended(5s));
    EXPECT_TRUE(log.Contains(LogLevel::Error, "BiliLiveSession WebSocket connection closed gracefully.")) << log.Dump();
    EXPECT_EQ(Reports(Action::Offline), 1u);
    EXPECT_EQ(log.Count(LogLevel::Info, "✓ Async login successful: UID=4242"), 1);
    EXPECT_EQ(log.Count(LogLevel::Info, "✓ Async Offline successful: UID=4242"), 1);
    for (const auto& line : log.Lines())
        EXPECT_EQ(line.text.find(StandInLiveServer::TokenOf(1)), std::string::npos)
            << "stream token logged: " << line.formatted;
}

TEST_F(LiveSessionTest, AuthPacketWithAndWithoutAccount)
{
    struct Case {
        bool loggedIn;
        const char* json;
    };
    const Case cases[] = {
        {true,
         R"({"buvid":"B3-XYZ","key":"stand-in-token-1","platform":"web","protover":3,"roomid":22608112,"type":2,"uid":160148624})"},
        {false,
         R"({"buvid":"","key":"stand-in-token-2","platform":"web","protover":3,"roomid":22608112,"type":2,"uid":0})"},
    };
    size_t expected = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.loggedIn ? "account" : "no account");
        SetAccountCookie(c.loggedIn);
        RunningSession run(FastOptions());
        ASSERT_TRUE(live_.WaitForPackets(7, ++expected, 10s));
        const auto auth = live_.Packets(7).back().second;
        EXPECT_EQ(auth.body, c.json);
        EXPECT_EQ(StandInLiveServer::Encode(auth.body, 7, 1, 1).size(), auth.totalSize);
        EXPECT_EQ(auth.version, 1);
        EXPECT_EQ(auth.sequence, 1u);
    }
}

TEST_F(LiveSessionTest, CapturedPlatformPacketsReachTheParsingPool)
{
    const auto file = PacketFixture("bililiveRS_zlib_batch_2x_interact_word.bin");
    REQUIRE_FIXTURE(file);
    std::ifstream in(file, std::ios::binary);
    const std::string batch((std::istreambuf_iterator<char>(in)), {});
    RunningSession run(FastOptions());
    ASSERT_TRUE(live_.WaitForPackets(7, 1, 10s));
    ASSERT_TRUE(presence_->WaitForCount(1));
    live_.Push(batch);
    ASSERT_TRUE(parsed_->WaitForCount(2));
    for (const auto& message : parsed_->Items()) EXPECT_EQ(message.kind, LiveCommand::InteractWord);
}

// Frames that fail to decode, one after another, write one line a second
// with the count held back; the session keeps reading.
TEST_F(LiveSessionTest, FramesThatFailToDecodeLogOneLineASecond)
{
    ManualClock clock;
    ScopedClock installed{clock};
    auto seen = std::make_shared<std::atomic<int>>(0);
    BiliLiveSession::SetReceivedTextHook([seen](std::string_view cmd, std::string_view) {
        if (cmd != "DANMU_MSG") return;  // the auth reply
        ++*seen;
        throw std::runtime_error("undecodable");
    });
    LogCapture log;
    RunningSession run(FastOptions());
    ASSERT_TRUE(live_.WaitForPackets(7, 1, 10s));
    constexpr int kFrames = 100;
    const auto frame = AsString(PacketBuilder::Json(R"({"cmd":"DANMU_MSG"})"));
    for (int i = 0; i < kFrames; ++i) live_.Push(frame);
    ASSERT_TRUE(WaitUntil([&] { return *seen == kFrames; })) << *seen;
    EXPECT_EQ(log.CountContaining(LogLevel::Error, "A received frame could not be decoded: undecodable"), 1)
        << log.Dump();
    clock.Advance(1s);
    live_.Push(frame);
    ASSERT_TRUE(WaitUntil([&] { return *seen == kFrames + 1; }));
    EXPECT_TRUE(log.Contains(LogLevel::Error, fmt::format("A received frame could not be decoded: undecodable ({} "
                                                          "more like this held back since the last one)",
                                                          kFrames - 1)))
        << log.Dump();
}

// Auth replies without a code, one packet after another, write one line a
// second; the connection waits for a real answer until its deadline.
TEST_F(LiveSessionTest, AuthRepliesWithoutACodeLogOneLineASecond)
{
    ManualClock clock;
    ScopedClock installed{clock};
    const std::string codeless = StandInLiveServer::Encode("{}", 8);
    live_.SetAuthAnswer({.reply = codeless});
    LogCapture log;
    auto options = FastOptions();
    options.authReplyLimit = 60s;
    RunningSession run(options);
    ASSERT_TRUE(received_->WaitForCount(1, 30s)) << log.Dump();
    constexpr int kPackets = 1000;
    std::string burst;
    for (int i = 0; i < kPackets / 2; ++i) burst += codeless;
    // The codec takes the first auth reply of a frame; a frame of many counts as one.
    live_.Push(burst);
    for (int i = 0; i < kPackets; ++i) live_.Push(codeless);
    // Frames are handled in order: once the marker's text is seen, every
    // frame before it has been handled whole.
    const std::string marker = AsString(PacketBuilder::Json(R"({"cmd":"MARKER"})"));
    live_.Push(marker);
    ASSERT_TRUE(received_->WaitForCount(2 + kPackets / 2 + kPackets, 30s)) << received_->Items().size();
    constexpr const char* kLine = "The live server's auth reply holds no code";
    EXPECT_EQ(log.CountContaining(LogLevel::Warning, kLine), 1) << log.Dump();
    clock.Advance(1s);
    live_.Push(codeless);
    live_.Push(marker);
    ASSERT_TRUE(received_->WaitForCount(4 + kPackets / 2 + kPackets));
    EXPECT_TRUE(log.Contains(LogLevel::Warning,
                             fmt::format("{} ({} more like this held back since the last one)", kLine, kPackets + 1)))
        << log.Dump();
    EXPECT_EQ(Reports(Action::Login), 0u);
    EXPECT_FALSE(run.Ended(0ms));
}

TEST_F(LiveSessionTest, ReconnectsAfterOneToSixteenUnitsThenGivesUp)
{
    LogCapture log;
    live_.SetConnectFault(ConnectFault::Refuse);
    RunningSession run(FastOptions());
    ASSERT_TRUE(run.Ended(15s)) << log.Dump();

    const char* delays[] = {"0.05", "0.1", "0.2", "0.4", "0.8"};
    for (int attempt = 1; attempt <= 5; ++attempt) {
        EXPECT_EQ(log.Count(LogLevel::Error, fmt::format("Scheduling reconnection attempt {} in {} seconds", attempt,
                                                         delays[attempt - 1])),
                  1)
            << attempt;
    }
    EXPECT_EQ(log.Count(LogLevel::Error, "Exceeded maximum reconnection attempts (5), giving up"), 1);
    EXPECT_EQ(log.CountContaining(LogLevel::Error, "Scheduling reconnection attempt"), 5);

    // Every attempt refetches the server list after its delay.
    const auto fetches = live_.DanmuInfoRequests();
    ASSERT_EQ(fetches.size(), 6u);
    auto delay = 50ms;
    for (size_t i = 1; i < fetches.size(); ++i, delay *= 2)
        EXPECT_GE(fetches[i].arrival - fetches[i - 1].arrival, delay) << i;
    EXPECT_EQ(Reports(Action::Offline), 1u);
    EXPECT_EQ(Reports(Action::Login), 0u);
    EXPECT_EQ(run.Session().EndReason().kind, LiveSessionEnd::Kind::Unreachable);
}

TEST_F(LiveSessionTest, DefaultBackOffStartsAtOneSecond)
{
    LogCapture log;
    live_.SetConnectFault(ConnectFault::Refuse);
    auto options = FastOptions();
    options.baseReconnectDelay = BiliLiveSession::Options{}.baseReconnectDelay;
    RunningSession run(options);
    EXPECT_TRUE(WaitUntil([&] {
        return log.Contains(LogLevel::Error, "Scheduling reconnection attempt 1 in 1 seconds");
    })) << log.Dump();
}

// Only a connection that really worked gives the budget back: its auth
// accepted and its first heartbeat answered before the server kicked it.
TEST_F(LiveSessionTest, ConnectionKeptPastItsFirstHeartbeatResetsTheCountAndReconnectionRefetchesTheToken)
{
    LogCapture log;
    live_.SetServerList({StandInLiveServer::Listed::Stream});
    live_.SetAuthAnswer({.reply = StandInLiveServer::AuthReply(),
                         .close = true,
                         .closeCode = 4001,
                         .closeReason = "kicked",
                         .closeAfter = 2s});
    // Fetch 2 (the first reconnection) is refused by the platform; fetch 4 never answers.
    live_.ScriptDanmuInfo(2, {.status = 200, .body = R"({"code":-352,"message":"-352","ttl":1})"});
    live_.ScriptDanmuInfo(4, {.stall = true});
    auto options = FastOptions();
    options.heartbeatInterval = 150ms;
    RunningSession run(options);
    // Auth, heartbeat answered (reset), kicked, attempt 1, failed fetch,
    // attempt 2, auth, heartbeat answered (reset), kicked, attempt 1 again.
    ASSERT_TRUE(WaitUntil([&] { return live_.DanmuInfoRequests().size() == 4; })) << log.Dump();
    run.Session().stop();
    ASSERT_TRUE(run.Ended(5s));

    EXPECT_EQ(log.Count(LogLevel::Warning, "WebSocket connection fully established, reconnection counter reset"), 2)
        << log.Dump();
    EXPECT_EQ(log.Count(LogLevel::Error, "Scheduling reconnection attempt 1 in 0.05 seconds"), 2);
    EXPECT_EQ(log.Count(LogLevel::Error, "Scheduling reconnection attempt 2 in 0.1 seconds"), 1);
    EXPECT_EQ(log.Count(LogLevel::Error, "Failed to re-initialize room info during reconnection"), 1);
    EXPECT_TRUE(log.Contains(LogLevel::Error, "danmuInfoJson[\"message\"].dump(4): \"-352\""));
    EXPECT_EQ(log.CountContaining(LogLevel::Error, "closed by the server (code 4001 kicked)"), 2);
    const auto auth = live_.Packets(7);
    ASSERT_EQ(auth.size(), 2u);
    EXPECT_NE(auth[0].second.body.find("stand-in-token-1"), std::string::npos);
    EXPECT_NE(auth[1].second.body.find("stand-in-token-3"), std::string::npos);
    EXPECT_EQ(Reports(Action::Login), 2u);
    EXPECT_EQ(Reports(Action::Offline), 1u);
    EXPECT_EQ(run.Session().EndReason().kind, LiveSessionEnd::Kind::Stopped);
}

// A server that refuses the auth, kicks the robot before its first heartbeat
// is answered, closes without a word, or falls silent (the auth or a
// heartbeat unanswered past its deadline, as a half-open connection does)
// never gives the budget back: the run ends after five reconnections, each
// with a new token, and says why. Only an accepted auth counts as linked.
TEST_F(LiveSessionTest, RefusedKickedOrSilentConnectionsUseUpTheBudgetAndEndTheRun)
{
    using Kind = LiveSessionEnd::Kind;
    struct Case {
        const char* name;
        StandInLiveServer::AuthAnswer answer;
        LiveSessionEnd end;
        size_t logins;  // presence reports: one per accepted auth
        std::chrono::milliseconds heartbeat = 10s;
        size_t deafAfter = 0;  // the stream stops reading after this many frames of a connection
    };
    const Case cases[] = {
        {"refused -101 (stale token)",
         {.reply = StandInLiveServer::AuthReplyWithCode(-101), .close = true},
         {Kind::AuthRefused, -101},
         0},
        {"refused -352 (risk control)",
         {.reply = StandInLiveServer::AuthReplyWithCode(-352), .close = true},
         {Kind::AuthRefused, -352},
         0},
        {"accepted, kicked at once",
         {.reply = StandInLiveServer::AuthReply(), .close = true, .closeCode = 4001, .closeReason = "kicked"},
         {Kind::ClosedByServer, 4001},
         6},
        {"accepted, kicked before the first heartbeat",
         {.reply = StandInLiveServer::AuthReply(),
          .close = true,
          .closeCode = 4001,
          .closeReason = "kicked",
          .closeAfter = 200ms},
         {Kind::ClosedByServer, 4001},
         6},
        {"closed without a word", {.close = true}, {Kind::ClosedByServer, 1000}, 0},
        // A heartbeat reply the robot never asked for proves nothing about the connection.
        {"accepted with an unasked heartbeat reply in the same frame, kicked at once",
         {.reply = StandInLiveServer::AuthReply() + StandInLiveServer::HeartbeatReply(),
          .close = true,
          .closeCode = 4001,
          .closeReason = "kicked"},
         {Kind::ClosedByServer, 4001},
         6},
        {"refused after an unasked heartbeat reply",
         {.reply = StandInLiveServer::AuthReplyWithCode(-101),
          .close = true,
          .before = StandInLiveServer::HeartbeatReply()},
         {Kind::AuthRefused, -101},
         0},
        {"auth taken and never answered", {}, {Kind::Unanswered, 0}, 0},
        {"accepted, heartbeats never answered",
         {.reply = StandInLiveServer::AuthReply(), .answerHeartbeats = false},
         {Kind::Unanswered, 0},
         6,
         150ms},
        {"accepted with an unasked heartbeat reply, heartbeats never answered",
         {.reply = StandInLiveServer::AuthReply() + StandInLiveServer::HeartbeatReply(), .answerHeartbeats = false},
         {Kind::Unanswered, 0},
         6,
         150ms},
        // A half-open connection: nothing the robot sends arrives any more.
        {"accepted, then nothing arrives",
         {.reply = StandInLiveServer::AuthReply()},
         {Kind::Unanswered, 0},
         6,
         150ms,
         1},
    };
    live_.SetServerList({StandInLiveServer::Listed::Stream});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        live_.SetAuthAnswer(c.answer);
        live_.Stream().DeafAfterMessages(c.deafAfter);
        const size_t connections = live_.Stream().Connections();
        const size_t fetches = live_.DanmuInfoRequests().size();
        const size_t logins = Reports(Action::Login);
        auto options = FastOptions();
        options.heartbeatInterval = c.heartbeat;
        options.authReplyLimit = 300ms;
        auto links = std::make_shared<Recorder<bool>>();
        options.onLinked = [links](bool linked) { links->Add(linked); };
        RunningSession run(options);
        ASSERT_TRUE(run.Ended(20s)) << "still reconnecting after " << live_.Stream().Connections() - connections
                                    << " connections\n"
                                    << log.Dump();

        EXPECT_EQ(live_.Stream().Connections() - connections, 6u) << log.Dump();
        EXPECT_EQ(log.Count(LogLevel::Error, "Exceeded maximum reconnection attempts (5), giving up"), 1);
        EXPECT_EQ(log.CountContaining(LogLevel::Error, "Scheduling reconnection attempt"), 5);
        EXPECT_EQ(log.Count(LogLevel::Error, "Scheduling reconnection attempt 5 in 0.8 seconds"), 1);
        EXPECT_FALSE(
            log.Contains(LogLevel::Warning, "WebSocket connection fully established, reconnection counter reset"));
        // Every try fetched a new token and used it.
        ASSERT_EQ(live_.DanmuInfoRequests().size() - fetches, 6u);
        const auto auth = live_.Packets(7);
        ASSERT_GE(auth.size(), 6u);
        for (size_t i = 0; i < 6; ++i) {
            const auto token = StandInLiveServer::TokenOf(fetches + 1 + i);
            EXPECT_NE(auth[auth.size() - 6 + i].second.body.find(token), std::string::npos) << token;
        }
        EXPECT_EQ(Reports(Action::Login) - logins, c.logins);
        const LiveSessionEnd end = run.Session().EndReason();
        EXPECT_EQ(end.kind, c.end.kind);
        EXPECT_EQ(end.code, c.end.code);
        // Linked once per accepted auth, and unlinked again each time.
        const auto changes = links->Items();
        EXPECT_EQ(std::count(changes.begin(), changes.end(), true), static_cast<long>(c.logins));
        EXPECT_EQ(std::count(changes.begin(), changes.end(), false), static_cast<long>(c.logins));
    }
    live_.Stream().DeafAfterMessages(0);
}

// A server whose heartbeat replies stay away but whose messages come again
// keeps the connection: a frame after a heartbeat answers it as its reply
// does (the first one gives the budget back), so no message is lost to a
// reconnection at the heartbeat's deadline.
TEST_F(LiveSessionTest, MessagesAfterAHeartbeatKeepTheConnection)
{
    LogCapture log;
    live_.SetServerList({StandInLiveServer::Listed::Stream});
    live_.SetAuthAnswer({.reply = StandInLiveServer::AuthReply(), .answerHeartbeats = false});
    auto options = FastOptions();
    options.heartbeatInterval = 300ms;
    RunningSession run(options);
    constexpr size_t kHeartbeats = 5;
    for (size_t i = 1; i <= kHeartbeats; ++i) {
        ASSERT_TRUE(live_.WaitForPackets(2, i, 5s)) << log.Dump();
        live_.Push(AsString(PacketBuilder::Json(R"({"cmd":"DANMU_MSG","id":")" + std::to_string(i) + R"("})")));
    }
    // Its next deadline has passed once the next heartbeat is out.
    ASSERT_TRUE(live_.WaitForPackets(2, kHeartbeats + 1, 5s)) << log.Dump();
    ASSERT_TRUE(parsed_->WaitForCount(kHeartbeats)) << log.Dump();
    EXPECT_EQ(live_.Stream().Connections(), 1u) << log.Dump();
    EXPECT_FALSE(log.Contains(LogLevel::Error, "The live server did not answer the heartbeat within 0.3 seconds"));
    EXPECT_EQ(log.Count(LogLevel::Warning, "WebSocket connection fully established, reconnection counter reset"), 1);
}

// Bytes that hold no packet of the stream (here 40 of noise after the first
// heartbeat) are no answer to it: the heartbeat's deadline passes and the
// robot connects anew, after that one heartbeat.
TEST_F(LiveSessionTest, BytesWithoutAPacketDoNotAnswerAHeartbeat)
{
    LogCapture log;
    live_.SetServerList({StandInLiveServer::Listed::Stream});
    live_.SetAuthAnswer({.reply = StandInLiveServer::AuthReply(), .answerHeartbeats = false});
    auto options = FastOptions();
    options.heartbeatInterval = 300ms;
    RunningSession run(options);
    ASSERT_TRUE(live_.WaitForPackets(2, 1, 5s)) << log.Dump();
    std::string noise(40, '\0');
    for (std::size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<char>(0x9E ^ (i * 37));
    ASSERT_EQ(live_.Push(noise), 1u);

    ASSERT_TRUE(live_.WaitForPackets(7, 2, 5s)) << log.Dump();
    std::size_t firstConnectionHeartbeats = 0;
    for (const auto& frame : live_.Frames())
        for (const auto& packet : frame.packets)
            firstConnectionHeartbeats += frame.connection == 1 && packet.operation == 2;
    EXPECT_EQ(firstConnectionHeartbeats, 1u) << log.Dump();
    EXPECT_EQ(log.Count(LogLevel::Error, "The live server did not answer the heartbeat within 0.3 seconds"), 1)
        << log.Dump();
}

// The server's heartbeat replies keep the connection and say nothing: a
// reply is a whole packet, not one that waits for more data.
TEST_F(LiveSessionTest, AnsweredHeartbeatsKeepTheConnectionWithoutAWord)
{
    LogCapture log;
    live_.SetServerList({StandInLiveServer::Listed::Stream});
    auto options = FastOptions();
    options.heartbeatInterval = 200ms;
    RunningSession run(options);
    // Over a second of replies: a line the log holds back for a second would show.
    ASSERT_TRUE(live_.WaitForPackets(2, 7, 5s)) << log.Dump();
    EXPECT_EQ(live_.Stream().Connections(), 1u) << log.Dump();
    EXPECT_EQ(log.CountContaining(LogLevel::Warning, "Incomplete packet detected"), 0) << log.Dump();
    EXPECT_EQ(log.Count(LogLevel::Warning, "WebSocket connection fully established, reconnection counter reset"), 1);
}

// One dead server does not end the robot while another listed one works:
// each reconnection takes the next server, wrapping around from the last.
TEST_F(LiveSessionTest, ReconnectionsTryTheNextListedServer)
{
    using Listed = StandInLiveServer::Listed;
    LogCapture log;
    live_.SetServerList({Listed::Dead, Listed::Stream, Listed::Dead});
    auto options = FastOptions();
    options.heartbeatInterval = 150ms;  // established once its first heartbeat is answered
    RunningSession run(options);
    // The last entry, then the first (both dead), then the second.
    ASSERT_TRUE(live_.WaitForPackets(7, 1, 15s)) << log.Dump();
    EXPECT_EQ(log.CountContaining(LogLevel::Error, "Scheduling reconnection attempt"), 2) << log.Dump();
    EXPECT_TRUE(WaitUntil([&] {
        return log.Contains(LogLevel::Warning, "WebSocket connection fully established, reconnection counter reset");
    }));
    EXPECT_EQ(live_.Stream().Upgrades().size(), 1u);
    EXPECT_FALSE(run.Ended(0ms));
}

// A failed fetch of the server list is a failed try like any other, the
// first one too: the next try fetches again after the back-off.
TEST_F(LiveSessionTest, FailedFirstServerListIsRetried)
{
    LogCapture log;
    live_.ScriptDanmuInfo(1, {.body = R"({"code":-352,"message":"-352","ttl":1})"});
    RunningSession run(FastOptions());
    ASSERT_TRUE(live_.WaitForPackets(7, 1, 10s)) << log.Dump();
    ASSERT_TRUE(presence_->WaitForCount(1)) << log.Dump();
    EXPECT_EQ(log.Count(LogLevel::Error, "Failed to init room info"), 1);
    EXPECT_EQ(log.Count(LogLevel::Error, "Scheduling reconnection attempt 1 in 0.05 seconds"), 1);
    EXPECT_EQ(live_.DanmuInfoRequests().size(), 2u);
    EXPECT_NE(live_.Packets(7)[0].second.body.find(StandInLiveServer::TokenOf(2)), std::string::npos);
    EXPECT_FALSE(run.Ended(0ms));
}

// A resolver that never answers fails each try at the connection limit, as
// a silent TCP or TLS peer does, and so uses up the budget. Nothing else
// waits behind it: not the next try's server-list request, nor the run's end.
TEST_F(LiveSessionTest, AnUnansweredNameLookupFailsTheTryAtItsLimit)
{
    LogCapture log;
    StandInLiveServer listing{StandInLiveServer::Options{.mixKey = kMixKey, .danmuHost = kSilentHost}};
    listing.SetServerList({StandInLiveServer::Listed::Stream});
    Endpoints::Get().Set("biliLiveApiPort", listing.Platform().Port());
    SilentResolver resolver;
    auto options = FastOptions();
    options.connectLimit = 300ms;
    options.serverListStageLimit = 3s;
    options.maxReconnectAttempts = 1;
    RunningSession run(options);
    ASSERT_TRUE(run.Ended(20s)) << log.Dump();

    EXPECT_EQ(log.Count(LogLevel::Error, "Exceeded maximum reconnection attempts (1), giving up"), 1) << log.Dump();
    EXPECT_EQ(log.Count(LogLevel::Error, "The danmu server's name did not resolve within 0.3 seconds"), 2)
        << log.Dump();
    EXPECT_EQ(log.CountContaining(LogLevel::Error, "Resolve error"), 0) << log.Dump();
    EXPECT_EQ(log.CountContaining(LogLevel::Error, "Scheduling reconnection attempt"), 1);
    EXPECT_EQ(listing.DanmuInfoRequests().size(), 2u);
    EXPECT_EQ(listing.Stream().Connections(), 0u);
    EXPECT_EQ(run.Session().EndReason().kind, LiveSessionEnd::Kind::Unreachable);
}

// A lookup that answers once its try was given up at the limit starts no
// connection of its own while the robot waits to reconnect: only the next
// try connects, and the link comes up once.
TEST_F(LiveSessionTest, ALookupAnsweredAfterItsLimitConnectsNothing)
{
    LogCapture log;
    StandInLiveServer listing{StandInLiveServer::Options{.mixKey = kMixKey, .danmuHost = kLateHost}};
    listing.SetServerList({StandInLiveServer::Listed::Stream});
    Endpoints::Get().Set("biliLiveApiPort", listing.Platform().Port());
    SilentResolver resolver(gResolverLate);
    auto options = FastOptions();
    options.connectLimit = 3s;
    options.baseReconnectDelay = 3s;
    auto stages = std::make_shared<Recorder<Stage>>();
    options.onStage = [stages](Stage stage) { stages->Add(stage); };
    auto links = std::make_shared<Recorder<bool>>();
    options.onLinked = [links](bool linked) { links->Add(linked); };
    RunningSession run(options);
    ASSERT_TRUE(WaitUntil(
        [&] { return log.Contains(LogLevel::Error, "The danmu server's name did not resolve within 3 seconds"); }, 20s))
        << log.Dump();
    resolver.Release();  // answers now, while the robot waits to reconnect
    ASSERT_TRUE(listing.WaitForPackets(7, 1, 20s)) << log.Dump();
    ASSERT_TRUE(links->WaitForCount(1)) << log.Dump();

    const auto seen = stages->Items();
    const std::vector<Stage> expected = {Stage::ServerList, Stage::Resolving, Stage::ReconnectWait, Stage::ServerList,
                                         Stage::Resolving};
    ASSERT_GE(seen.size(), expected.size());
    EXPECT_EQ(std::vector<Stage>(seen.begin(), seen.begin() + expected.size()), expected);
    EXPECT_EQ(listing.DanmuInfoRequests().size(), 2u);
    EXPECT_EQ(listing.Stream().Connections(), 1u);
    ASSERT_EQ(listing.Packets(7).size(), 1u);
    EXPECT_NE(listing.Packets(7)[0].second.body.find(StandInLiveServer::TokenOf(2)), std::string::npos)
        << "the given-up try's token went out";
    EXPECT_EQ(links->Items(), std::vector<bool>{true});
    EXPECT_EQ(log.CountContaining(LogLevel::Error, "Scheduling reconnection attempt"), 1) << log.Dump();
}

// Stopping the robot (停止, 切换账号) while a name lookup hangs returns at
// once, whichever lookup it is: nothing waits for it, and its late answer
// starts nothing.
TEST_F(LiveSessionTest, StopReturnsWhileANameLookupHangs)
{
    struct Case {
        const char* name;
        const char* apiHost;    // the server list's host
        const char* danmuHost;  // the listed danmu server
        bool& held;
        Stage stage;  // where the lookup hangs
    };
    const Case cases[] = {
        {"the danmu server's name answers late", "127.0.0.1", kLateHost, gResolverLate, Stage::Resolving},
        {"the server list host's name never answers", kSilentHost, "127.0.0.1", gResolverSilent, Stage::ServerList},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        StandInLiveServer listing{StandInLiveServer::Options{.mixKey = kMixKey, .danmuHost = c.danmuHost}};
        listing.SetServerList({StandInLiveServer::Listed::Stream});
        Endpoints::Get().Set("biliLiveApiHost", c.apiHost);
        Endpoints::Get().Set("biliLiveApiPort", listing.Platform().Port());
        SilentResolver resolver(c.held);
        auto options = FastOptions();
        options.connectLimit = 30s;
        options.serverListStageLimit = 30s;
        auto reached = std::make_shared<std::promise<void>>();
        auto once = std::make_shared<std::once_flag>();
        options.onStage = [reached, once, stage = c.stage](Stage seen) {
            if (seen == stage) std::call_once(*once, [&] { reached->set_value(); });
        };
        const int answered = HeldAnswered();
        Robot robot(options);
        robot.Run();
        ASSERT_EQ(reached->get_future().wait_for(20s), std::future_status::ready) << log.Dump();
        std::this_thread::sleep_for(200ms);  // the lookup is under way

        const auto stopping = std::chrono::steady_clock::now();
        robot.Stop();
        EXPECT_LT(std::chrono::steady_clock::now() - stopping, 10s);
        EXPECT_EQ(HeldAnswered(), answered) << "the stop waited for the lookup";
        EXPECT_FALSE(robot.IsRunning());

        resolver.Release();
        ASSERT_TRUE(WaitUntil([&] { return HeldAnswered() == answered + 1; }));
        std::this_thread::sleep_for(200ms);  // the late answer's handler has run, if any
        EXPECT_EQ(listing.Stream().Connections(), 0u) << log.Dump();
    }
    Endpoints::Get().Set("biliLiveApiHost", "127.0.0.1");
}

// A server-list request refused before it is sent (endpoints.json names an
// empty host) answers at once, on the robot thread: a failed try like any
// other, and the run ends when the budget is spent; it does not hang, with
// the window's stop waiting for it.
TEST_F(LiveSessionTest, AServerListRefusedAtOnceFailsItsTry)
{
    LogCapture log;
    Endpoints::Get().Set("biliLiveApiHost", "");
    auto options = FastOptions();
    options.maxReconnectAttempts = 1;
    auto session = std::make_shared<BiliLiveSession>(options);
    auto ended = std::make_shared<std::promise<void>>();
    auto end = ended->get_future();
    // Not joined: a run that hangs must not hold the test program.
    std::thread([session, ended] {
        session->start();
        ended->set_value();
    }).detach();
    ASSERT_EQ(end.wait_for(20s), std::future_status::ready) << log.Dump();

    EXPECT_TRUE(log.Contains(LogLevel::Error, "Empty host parameter")) << log.Dump();
    EXPECT_EQ(log.Count(LogLevel::Error, "Failed to init room info"), 1) << log.Dump();
    EXPECT_EQ(log.Count(LogLevel::Error, "Failed to re-initialize room info during reconnection"), 1);
    EXPECT_EQ(log.Count(LogLevel::Error, "Exceeded maximum reconnection attempts (1), giving up"), 1);
    EXPECT_EQ(session->EndReason().kind, LiveSessionEnd::Kind::NoServerList);
    EXPECT_EQ(Reports(Action::Offline), 1u);
    EXPECT_TRUE(live_.Platform().Requests().empty());
    Endpoints::Get().Set("biliLiveApiHost", "127.0.0.1");
}

// Fetches that keep failing use up the budget, without any connection.
TEST_F(LiveSessionTest, FailedServerListsUseUpTheBudget)
{
    struct Case {
        const char* name;
        StandInHttpServer::Reply reply;
        const char* logged;
    };
    const Case cases[] = {
        {"platform refuses",
         {.body = R"({"code":-352,"message":"-352","ttl":1})"},
         "danmuInfoJson[\"message\"].dump(4): \"-352\""},
        {"empty server list",
         {.body = R"({"code":0,"data":{"token":"t","host_list":[]}})"},
         "The danmu server list is empty"},
        {"token not text",
         {.body = R"({"code":0,"data":{"token":5,"host_list":[{"host":"h","port":1,"wss_port":2}]}})"},
         "Exception during room info retrieval: "},
        {"not JSON", {.body = "<html>"}, "Exception during room info retrieval: "},
        // The parser's own message would quote the start of the token.
        {"cut short in the token",
         {.body = R"({"code":0,"data":{"host_list":[{"host":"h","port":1,"wss_port":2}],"token":"cut-token-Zq9)"},
         "Exception during room info retrieval: syntax error at byte "},
        {"server error", {.status = 500, .body = "{}"}, "Network error during room info retrieval: the request failed"},
        {"no answer", {.stall = true}, "Network error during room info retrieval: the request failed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        live_.SetDanmuInfoReply(c.reply);
        auto options = FastOptions();
        options.serverListStageLimit = 300ms;
        options.baseReconnectDelay = 10ms;
        const size_t fetches = live_.Platform().Requests().size();
        RunningSession run(options);
        ASSERT_TRUE(run.Ended(20s));
        EXPECT_EQ(log.CountContaining(LogLevel::Error, c.logged), 6) << log.Dump();
        EXPECT_EQ(log.Count(LogLevel::Error, "Failed to init room info"), 1);
        EXPECT_EQ(log.Count(LogLevel::Error, "Failed to re-initialize room info during reconnection"), 5);
        EXPECT_EQ(log.Count(LogLevel::Error, "Exceeded maximum reconnection attempts (5), giving up"), 1);
        EXPECT_EQ(live_.Platform().Requests().size() - fetches, 6u);
        EXPECT_EQ(run.Session().EndReason().kind, LiveSessionEnd::Kind::NoServerList);
        for (const auto& line : log.Lines())
            EXPECT_EQ(line.formatted.find("cut-token"), std::string::npos) << "stream token logged: " << line.formatted;
    }
    EXPECT_EQ(live_.Stream().Connections(), 0u);
}

// Both TLS peers are verified: a server whose certificate no client trusts gets nothing.
TEST_F(LiveSessionTest, UntrustedServersAreRefused)
{
    {
        LogCapture log;
        live_.Platform().SetConnectFault(ConnectFault::UntrustedCert);
        RunningSession run(FastOptions());
        ASSERT_TRUE(run.Ended(20s));
        EXPECT_TRUE(log.Contains(LogLevel::Error, "Failed to init room info"));
        EXPECT_TRUE(live_.DanmuInfoRequests().empty());
        live_.Platform().SetConnectFault(ConnectFault::None);
    }
    LogCapture log;
    live_.SetConnectFault(ConnectFault::UntrustedCert);
    RunningSession run(FastOptions());
    EXPECT_TRUE(WaitUntil([&] {
        return log.Contains(LogLevel::Error, "Scheduling reconnection attempt 1 in 0.05 seconds");
    })) << log.Dump();
    EXPECT_EQ(live_.Stream().Connections(), 0u);
}

// Stop arrives while the session is in a given stage; the step of that stage is
// already under way (and, for the stalls, would take 30 s without the stop).
struct StopCase {
    Stage stage;
    const char* name;
};

void PrintTo(const StopCase& c, std::ostream* out) { *out << c.name; }

class LiveSessionStopTest : public LiveStreamTest, public ::testing::WithParamInterface<StopCase> {};

TEST_P(LiveSessionStopTest, StopInAnyStageEndsTheRunAndReportsOfflineOnce)
{
    const Stage target = GetParam().stage;
    auto options = FastOptions();
    options.serverListStageLimit = 30s;
    options.connectLimit = 30s;
    options.handshakeLimit = 30s;
    options.baseReconnectDelay = 30s;
    if (target == Stage::ServerList) live_.SetDanmuInfoReply(StandInHttpServer::Reply{.stall = true});
    if (target == Stage::TlsHandshake) live_.SetConnectFault(ConnectFault::Stall);
    if (target == Stage::ReconnectWait) live_.SetConnectFault(ConnectFault::Refuse);

    // The robot thread waits in the stage until the stop has been called.
    auto reached = std::make_shared<std::promise<void>>();
    auto stopCalled = std::make_shared<std::promise<void>>();
    auto go = std::make_shared<std::shared_future<void>>(stopCalled->get_future().share());
    auto once = std::make_shared<std::once_flag>();
    // A stalled step is left to get under way instead.
    const bool stalls = target == Stage::ServerList || target == Stage::TlsHandshake || target == Stage::ReconnectWait;
    options.onStage = [=](Stage stage) {
        if (stage != target) return;
        std::call_once(*once, [&] {
            reached->set_value();
            if (!stalls) go->wait();
        });
    };
    RunningSession run(options);
    auto reachedFuture = reached->get_future();
    ASSERT_EQ(reachedFuture.wait_for(10s), std::future_status::ready);
    if (target == Stage::ServerList) { ASSERT_TRUE(live_.Platform().WaitForRequests(1, 5s)); }
    if (stalls) std::this_thread::sleep_for(200ms);
    run.Session().stop();
    stopCalled->set_value();

    const auto stopped = std::chrono::steady_clock::now();
    ASSERT_TRUE(run.Ended(5s));
    EXPECT_LT(std::chrono::steady_clock::now() - stopped, 4s);
    EXPECT_EQ(Reports(Action::Offline), 1u);
    const auto weak = run.JoinAndRelease();
    EXPECT_TRUE(weak.expired()) << "the session outlived its run";
}

INSTANTIATE_TEST_SUITE_P(
    Stages, LiveSessionStopTest,
    ::testing::Values(StopCase{Stage::ServerList, "ServerListStalled"}, StopCase{Stage::Resolving, "Resolving"},
                      StopCase{Stage::Connecting, "Connecting"}, StopCase{Stage::TlsHandshake, "TlsHandshakeStalled"},
                      StopCase{Stage::WebSocketHandshake, "WebSocketHandshake"},
                      StopCase{Stage::Authenticating, "Authenticating"}, StopCase{Stage::Reading, "Reading"},
                      StopCase{Stage::ReconnectWait, "WaitingToReconnect"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(LiveSessionTest, StopBeforeStartAndRepeatedStops)
{
    LogCapture log;
    auto session = std::make_shared<BiliLiveSession>(FastOptions());
    std::weak_ptr<BiliLiveSession> weak = session;
    session->stop();
    session->stop();
    EXPECT_TRUE(log.Contains(LogLevel::Warning, "stop 已执行，跳过"));
    session->start();  // returns at once
    EXPECT_TRUE(live_.DanmuInfoRequests().empty());
    session.reset();
    EXPECT_TRUE(weak.expired());
}

}  // namespace
