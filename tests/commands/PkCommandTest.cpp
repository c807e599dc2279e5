// A PK battle against the stand-in platform: the request chain with its
// queries and headers, the rank pages, the announcements, the PK state in
// the settings store and the opponent handed to the PK page.

#include "BiliLiveCommandPKEnd.h"
#include "BiliLiveCommandPKStart.h"
#include "BiliRequestHeader.h"
#include "CommandRegistry.h"
#include "CommandTestSupport.h"
#include "Config.h"
#include "EntityPool.h"
#include "GiftCommandTestSupport.h"
#include "LogCapture.h"
#include "PkOpponentHook.h"
#include "PoolBarrier.h"
#include "RobotHooks.h"
#include "RobotRun.h"
#include "SharedThreadPool.h"
#include "StandInPlatform.h"
#include "UserWelcomeManager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>

using nlohmann::json;
using namespace GiftTest;
using namespace std::chrono_literals;

namespace {

constexpr std::uint64_t kAnchor = 5000000001ULL;  // beyond 32 bits

json Start(std::uint64_t initRoom, std::uint64_t matchRoom)
{
    return {{"cmd", "PK_BATTLE_START_NEW"},
            {"data", {{"init_info", {{"room_id", initRoom}}}, {"match_info", {{"room_id", matchRoom}}}}}};
}

json RankEntry(std::uint64_t uid, const std::string& name, std::uint32_t score, std::uint32_t guard)
{
    return {{"uid", uid},           {"name", name},       {"face", "https://face/" + name},
            {"guard_level", guard}, {"wealth_level", 20}, {"score", score}};
}

json RankPage(std::uint32_t onlineNum, json items)
{
    return {{"code", 0}, {"data", {{"onlineNum", onlineNum}, {"OnlineRankItem", std::move(items)}}}};
}

std::atomic<std::uint64_t> gNextOpponentRoom{7700001};

class PkTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ourRoom_ = FreshRoom();
        opponentRoom_ = gNextOpponentRoom++;
        run_ = std::make_shared<RobotRun>(ourRoom_);  // the battles come in this robot run
        RobotHooks::SetCurrentRunHook([run = run_] { return run; });
        outgoing_.Clear();
        Config::GetInstance().SetCanPKNotice(true);
        Config::GetInstance().SetIsPKing(false);
        PkOpponentHook::SetShowOpponentHook([this](const User& opponent, const std::vector<User>& audiences) {
            std::lock_guard lock(mutex_);
            opponent_ = opponent;
            audiences_ = audiences;
            ++shown_;
        });
        platform_.Route("GET", "/room/v1/Room/get_info",
                        StandInPlatform::Json({{"code", 0}, {"data", {{"uid", kAnchor}}}}));
        platform_.Route(
            "GET", "/live_user/v1/Master/info",
            StandInPlatform::Json({{"code", 0},
                                   {"data",
                                    {{"info", {{"uid", kAnchor}, {"uname", "对手"}, {"face", "https://face/a"}}},
                                     {"follower_num", 12345}}}}));
        platform_.Route("GET", "/xlive/app-room/v2/guardTab/topListNew",
                        StandInPlatform::Json({{"code", 0}, {"data", {{"info", {{"num", 88}}}}}}));
    }
    void TearDown() override
    {
        RobotHooks::SetCurrentRunHook(nullptr);
        PkOpponentHook::SetShowOpponentHook({});
        BiliLiveCommandPKStart::SetRankPageLimits(BiliLiveCommandPKStart::kDefaultMaxRankPages,
                                                  BiliLiveCommandPKStart::kDefaultRankPagesInFlight);
        Config::GetInstance().SetCanPKNotice(false);
        Config::GetInstance().SetIsPKing(false);
        Config::GetInstance().ClearPKOpponentAudienceUids();
    }

    void RouteRank(std::function<StandInHttpServer::Reply(int page)> reply)
    {
        platform_.Route(
            "GET", "/xlive/general-interface/v1/rank/getOnlineGoldRank",
            [reply](const RecordedRequest& request) { return reply(std::stoi(request.Query("page").value_or("0"))); });
    }
    int Shown()
    {
        std::lock_guard lock(mutex_);
        return shown_;
    }
    std::vector<RecordedRequest> RankRequests() const
    {
        return platform_.RequestsFor("/xlive/general-interface/v1/rank/getOnlineGoldRank");
    }

    std::uint64_t ourRoom_ = 0, opponentRoom_ = 0;
    std::shared_ptr<RobotRun> run_;
    OutgoingRecorder outgoing_;
    StandInPlatform platform_;
    std::mutex mutex_;
    User opponent_;
    std::vector<User> audiences_;
    int shown_ = 0;
};

}  // namespace

TEST_F(PkTest, OpponentIsFetchedAnnouncedAndMarked)
{
    // 120 viewers: three pages of 50; viewer 12 stands on pages 1 and 2.
    RouteRank([](int page) {
        if (page == 1)
            return StandInPlatform::Json(RankPage(120, {RankEntry(11, "一", 500, 3), RankEntry(12, "二", 300, 0)}));
        if (page == 2)
            return StandInPlatform::Json(RankPage(120, {RankEntry(12, "二", 300, 0), RankEntry(13, "三", 100, 1)}));
        return StandInPlatform::Json(RankPage(120, {RankEntry(14, "四", 7, 2)}));
    });
    auto command = std::make_shared<BiliLiveCommandPKStart>(BiliApiUtil::LiveCommand::PKStartNew);
    ASSERT_TRUE(Feed(command, Start(ourRoom_, opponentRoom_)));
    ASSERT_TRUE(WaitUntil([&] { return Shown() == 1; })) << "chain did not finish";

    EXPECT_EQ(outgoing_.Lines(), (std::vector<std::string>{"message|PK对手，对手|0", "message|12345粉，88舰|0",
                                                           "message|4观众，907贡献|0"}));
    auto& config = Config::GetInstance();
    EXPECT_TRUE(config.IsPKing());
    for (std::uint64_t uid : {11, 12, 13, 14}) EXPECT_TRUE(config.IsPKOpponentAudience(uid)) << uid;
    EXPECT_FALSE(config.IsPKOpponentAudience(15));
    {
        std::lock_guard lock(mutex_);
        EXPECT_EQ(opponent_.GetUid(), kAnchor);
        EXPECT_EQ(opponent_.GetUname(), "对手");
        EXPECT_EQ(opponent_.GetFace(), "https://face/a");
        EXPECT_EQ(opponent_.GetFanCount(), 12345u);
        EXPECT_EQ(opponent_.GetGuardCount(), 88u);
        ASSERT_EQ(audiences_.size(), 4u);
        std::uint64_t total = 0;
        for (const auto& viewer : audiences_) total += viewer.GetContribution();
        EXPECT_EQ(total, 907u);
    }

    // The four requests, in order, with their queries and the browser headers.
    const std::string room = std::to_string(opponentRoom_), anchor = std::to_string(kAnchor);
    const auto roomInfo = platform_.RequestsFor("/room/v1/Room/get_info");
    const auto master = platform_.RequestsFor("/live_user/v1/Master/info");
    const auto guards = platform_.RequestsFor("/xlive/app-room/v2/guardTab/topListNew");
    const auto rank = RankRequests();
    ASSERT_EQ(roomInfo.size(), 1u);
    ASSERT_EQ(master.size(), 1u);
    ASSERT_EQ(guards.size(), 1u);
    ASSERT_EQ(rank.size(), 3u);
    EXPECT_EQ(roomInfo[0].query, (FieldList{{"room_id", room}}));
    EXPECT_EQ(master[0].query, (FieldList{{"uid", anchor}}));
    EXPECT_EQ(guards[0].Query("page_size"), "29");
    EXPECT_EQ(guards[0].Query("roomid"), room);
    EXPECT_EQ(guards[0].Query("page"), "1");
    EXPECT_EQ(guards[0].Query("ruid"), anchor);
    std::set<std::string> pages;
    for (const auto& request : rank) {
        EXPECT_EQ(request.Query("ruid"), anchor);
        EXPECT_EQ(request.Query("roomId"), room);
        EXPECT_EQ(request.Query("pageSize"), "50");
        pages.insert(request.Query("page").value_or(""));
    }
    EXPECT_EQ(pages, (std::set<std::string>{"1", "2", "3"}));
    EXPECT_EQ(rank[0].Query("page"), "1");
    const auto& headers = BiliRequestHeader::GetInstance();
    for (const auto& request : {roomInfo[0], master[0], guards[0], rank[2]}) {
        SCOPED_TRACE(request.path);
        EXPECT_EQ(request.Header("Referer"), headers.GetReferer(opponentRoom_));
        EXPECT_EQ(request.Header("Origin"), headers.GetOrigin());
        EXPECT_EQ(request.Header("User-Agent"), headers.GetUserAgent());
        EXPECT_EQ(request.Header("Accept"), "application/json, text/plain, */*");
        EXPECT_EQ(request.Header("sec-fetch-site"), "same-site");
        EXPECT_EQ(request.Header("sec-ch-ua-platform"), "\"Windows\"");
        EXPECT_EQ(request.Header("Cookie"), headers.GetCookie().ToCookieHeader());
    }

    // The end of the battle clears the state; the page keeps its opponent.
    ASSERT_TRUE(Feed(std::make_shared<BiliLiveCommandPKEnd>(), json{{"cmd", "PK_BATTLE_END"}, {"data", 1}}));
    EXPECT_FALSE(config.IsPKing());
    EXPECT_FALSE(config.IsPKOpponentAudience(11));
    EXPECT_EQ(Shown(), 1);

    // A rematch against the same room is not announced again.
    LogCapture log;
    EXPECT_FALSE(Feed(std::make_shared<BiliLiveCommandPKStart>(), Start(opponentRoom_, ourRoom_)));
    EXPECT_TRUE(log.Contains(LogLevel::Warning, "Repeated PK roomID"));
    EXPECT_EQ(platform_.RequestsFor("/room/v1/Room/get_info").size(), 1u);
}

TEST_F(PkTest, OpponentRoomIsTheOneThatIsNotOurs)
{
    RouteRank([](int) { return StandInPlatform::Json(RankPage(0, nullptr)); });
    Config::GetInstance().SetCanPKNotice(false);
    LogCapture log;
    EXPECT_FALSE(Feed(std::make_shared<BiliLiveCommandPKStart>(), Start(ourRoom_, ourRoom_)));
    EXPECT_TRUE(log.Contains(LogLevel::Error, "RoomID not match"));
    EXPECT_FALSE(Feed(std::make_shared<BiliLiveCommandPKStart>(), json{{"data", {{"init_info", {{"room_id", -1}}}}}}));
    EXPECT_TRUE(log.Contains(LogLevel::Error, "Failed to parse room_id from message"));

    ASSERT_TRUE(Feed(std::make_shared<BiliLiveCommandPKStart>(), Start(ourRoom_, opponentRoom_)));
    ASSERT_TRUE(WaitUntil([&] { return Shown() == 1; }));
    EXPECT_EQ(platform_.RequestsFor("/room/v1/Room/get_info")[0].Query("room_id"), std::to_string(opponentRoom_));
    // No notice: nothing said, but the state and the page are set; no viewers.
    EXPECT_TRUE(outgoing_.Lines().empty());
    EXPECT_TRUE(Config::GetInstance().IsPKing());
    EXPECT_EQ(RankRequests().size(), 1u);
    std::lock_guard lock(mutex_);
    EXPECT_TRUE(audiences_.empty());
}

TEST_F(PkTest, FailedRankPageAnnouncesNothing)
{
    RouteRank([](int page) {
        if (page == 2) return StandInPlatform::Json({{"code", 1}, {"message", "busy"}});
        return StandInPlatform::Json(RankPage(150, {RankEntry(21, "甲", 1, 0)}));
    });
    LogCapture log;
    ASSERT_TRUE(Feed(std::make_shared<BiliLiveCommandPKStart>(), Start(opponentRoom_, ourRoom_)));
    ASSERT_TRUE(WaitUntil([&] {
        return RankRequests().size() == 3 &&
               log.Contains(LogLevel::Error, "rankInfoJson[\"message\"].dump(4): \"busy\"");
    })) << log.Dump();
    // The last page is handled too, on the pool: an announcement would follow it there.
    ASSERT_TRUE(WaitUntil([&] { return log.CountContaining(LogLevel::Debug, "page: 3, ") == 1; })) << log.Dump();
    ASSERT_TRUE(WaitBehindPool(GetSharedThreadPool(), 4));
    EXPECT_EQ(Shown(), 0);
    EXPECT_TRUE(outgoing_.Lines().empty());
    EXPECT_FALSE(Config::GetInstance().IsPKing());
    EXPECT_FALSE(Config::GetInstance().IsPKOpponentAudience(21));
}

TEST_F(PkTest, FailedAnchorRequestEndsTheChain)
{
    platform_.Route("GET", "/live_user/v1/Master/info",
                    StandInPlatform::Json({{"code", 0}, {"data", {{"info", {{"uid", "x"}}}}}}));
    LogCapture log;
    ASSERT_TRUE(Feed(std::make_shared<BiliLiveCommandPKStart>(), Start(opponentRoom_, ourRoom_)));
    ASSERT_TRUE(WaitUntil([&] { return log.CountContaining(LogLevel::Error, "e.what(): ") > 0; })) << log.Dump();
    EXPECT_TRUE(platform_.RequestsFor("/xlive/app-room/v2/guardTab/topListNew").empty());
    EXPECT_EQ(Shown(), 0);
}

TEST_F(PkTest, RankPagesAreCappedAndPaced)
{
    // 1000 viewers would be 20 pages: only 3 are fetched, one at a time.
    BiliLiveCommandPKStart::SetRankPageLimits(3, 1);
    RouteRank([](int page) {
        StandInHttpServer::Reply reply = StandInPlatform::Json(RankPage(1000, {RankEntry(30 + page, "页", 10, 0)}));
        if (page == 2) reply.delay = 200ms;
        return reply;
    });
    LogCapture log;
    ASSERT_TRUE(Feed(std::make_shared<BiliLiveCommandPKStart>(), Start(opponentRoom_, ourRoom_)));
    ASSERT_TRUE(WaitUntil([&] { return Shown() == 1; })) << log.Dump();
    EXPECT_EQ(log.CountContaining(LogLevel::Warning, "Online rank of 1000 viewers would take 20 pages"), 1);
    const auto rank = RankRequests();
    ASSERT_EQ(rank.size(), 3u);
    EXPECT_EQ(rank[1].Query("page"), "2");
    EXPECT_EQ(rank[2].Query("page"), "3");
    EXPECT_GE(rank[2].arrival - rank[1].arrival, 200ms) << "page 3 waited for page 2";
    EXPECT_EQ(outgoing_.Lines().back(), "message|3观众，30贡献|0");
}

TEST_F(PkTest, APooledCommandStaysLentUntilItsChainEnds)
{
    using Kind = BiliApiUtil::LiveCommand;
    RegisterLiveCommands();
    std::promise<void> gate;
    std::shared_future<void> opened = gate.get_future().share();
    RouteRank([opened](int) {
        opened.wait_for(10s);  // the chain is in flight while the test looks at the pool
        return StandInPlatform::Json(RankPage(1, {RankEntry(41, "甲", 5, 0)}));
    });
    auto& pool = EntityPool::GetInstance();
    const std::size_t pooled = pool.PooledCount(Kind::PKStartNew);
    {
        auto lease = pool.Acquire(Kind::PKStartNew);
        ASSERT_TRUE(lease);
        simdjson::dom::parser parser;
        const std::string message = Start(opponentRoom_, ourRoom_).dump();
        ASSERT_TRUE(lease->Parse(parser.parse(message)));
    }  // the parsing task is done with it
    ASSERT_TRUE(WaitUntil([&] { return RankRequests().size() == 1; }));
    EXPECT_EQ(pool.PooledCount(Kind::PKStartNew), pooled) << "lent again while its requests run";
    gate.set_value();
    ASSERT_TRUE(WaitUntil([&] { return Shown() == 1; }));
    EXPECT_TRUE(WaitUntil([&] { return pool.PooledCount(Kind::PKStartNew) == pooled + 1; }));
}

// A battle of one run whose chain ends after 停止 and 连接房间 in another
// room: its announcement and its state belong to the run that ended, never
// to the room joined since.
TEST_F(PkTest, AnAnnouncementOfAnEndedRunNeverReachesTheNextRoom)
{
    LogCapture log;
    PacedQueue queue;
    auto first = std::make_shared<RobotRun>(ourRoom_);
    RobotHooks::SetCurrentRunHook([first] { return first; });
    std::promise<void> gate;
    std::shared_future<void> opened = gate.get_future().share();
    RouteRank([opened](int) {
        opened.wait_for(10s);  // the chain is in flight across the stop and the next start
        return StandInPlatform::Json(RankPage(1, {RankEntry(41, "甲", 5, 0)}));
    });
    ASSERT_TRUE(Feed(std::make_shared<BiliLiveCommandPKStart>(), Start(opponentRoom_, ourRoom_)));
    ASSERT_TRUE(WaitUntil([&] { return RankRequests().size() == 1; }));

    first->End();  // 停止
    const std::uint64_t nextRoom = ourRoom_ + 1;
    auto next = std::make_shared<RobotRun>(nextRoom);  // 连接房间 in another room
    RobotHooks::SetCurrentRunHook([next] { return next; });
    gate.set_value();
    ASSERT_TRUE(WaitUntil([&] { return log.CountContaining(LogLevel::Info, "A PK of a robot run that ended") == 1; }))
        << log.Dump();
    EXPECT_EQ(Shown(), 0) << "the ended run's opponent shown";
    EXPECT_FALSE(Config::GetInstance().IsPKing()) << "the next run taken for a PK";

    // A line of the next run, queued after the chain ended, goes out.
    std::promise<bool> marker;
    queue.Queue().AddMessage("下一场", 0, [&marker](bool sent) { marker.set_value(sent); });
    auto told = marker.get_future();
    ASSERT_TRUE(WaitUntil([&] {
        queue.LetOneGapPass();
        return told.wait_for(0s) == std::future_status::ready;
    }));
    EXPECT_TRUE(told.get());
    std::vector<std::string> sent;
    for (const auto& item : queue.Sent()) {
        sent.push_back(item.text);
        EXPECT_EQ(item.run->RoomId(), nextRoom);
    }
    EXPECT_EQ(sent, std::vector<std::string>{"下一场"}) << "the ended run's announcement went into the next room";
}

// 停止 during a battle and 连接房间 in another room, where no PK end of that
// battle ever comes: the battle ended with its run. A viewer of the old
// opponent's audience entering the next room is welcomed as anyone is, not
// as a visitor from the opponent; a battle whose message came while no run
// went on marks no PK at all.
TEST_F(PkTest, ABattleEndsWithItsRobotRun)
{
    RouteRank([](int) {
        return StandInPlatform::Json(RankPage(2, {RankEntry(51, "甲", 5, 0), RankEntry(52, "乙", 3, 0)}));
    });
    auto& config = Config::GetInstance();
    config.SetCanComeAroundNotice(true);
    RobotHooks::SetRoomLivingHook([] { return true; });
    std::vector<std::string> said;  // on this thread: Welcome is called here
    UserWelcomeManager welcome(
        config, {.recordEntry = [](const User&, std::uint64_t) { return true; },
                 .say = [&said](const std::string& text, std::optional<Clock::SteadyTime>) { said.push_back(text); }});
    const auto viewer = [](std::uint64_t uid, const std::string& name) {
        return User(uid, name, 0, 60, 0, 0, "", 60);  // above any level limit
    };

    ASSERT_TRUE(Feed(std::make_shared<BiliLiveCommandPKStart>(), Start(opponentRoom_, ourRoom_)));
    ASSERT_TRUE(WaitUntil([&] { return Shown() == 1; }));
    welcome.Welcome(viewer(51, "甲"));  // during the battle

    run_->End();                                           // 停止
    auto next = std::make_shared<RobotRun>(ourRoom_ + 1);  // 连接房间 in another room
    RobotHooks::SetCurrentRunHook([next] { return next; });
    EXPECT_FALSE(config.IsPKing());
    EXPECT_FALSE(config.IsPKOpponentAudience(52));
    welcome.Welcome(viewer(52, "乙"));
    ASSERT_EQ(said.size(), 2u);
    EXPECT_EQ(said[0], "欢迎甲串门!");
    EXPECT_EQ(said[1].find("串门"), std::string::npos) << said[1];

    // A battle's message parsed after its run ended, before the next began.
    RobotHooks::SetCurrentRunHook(nullptr);
    LogCapture log;
    ASSERT_TRUE(Feed(std::make_shared<BiliLiveCommandPKStart>(), Start(opponentRoom_ + 1000, ourRoom_)));
    ASSERT_TRUE(WaitUntil([&] { return log.CountContaining(LogLevel::Info, "A PK of no robot run") == 1; }))
        << log.Dump();
    EXPECT_FALSE(config.IsPKing());
    EXPECT_FALSE(config.IsPKOpponentAudience(51));
    EXPECT_EQ(Shown(), 1);

    RobotHooks::SetRoomLivingHook(nullptr);
    config.SetCanComeAroundNotice(false);
}

// A battle whose PK end comes while its rank pages are still out (a slow
// platform, a battle called off at once): the battle is over once its
// chain ends, not marked for the rest of the run. A battle that starts
// after an end goes on.
TEST_F(PkTest, APkEndBeforeTheRankPagesEndsTheBattle)
{
    auto& config = Config::GetInstance();
    std::promise<void> gate;
    std::shared_future<void> opened = gate.get_future().share();
    RouteRank([opened](int) {
        opened.wait_for(10s);  // the end comes while the page is out
        return StandInPlatform::Json(RankPage(1, {RankEntry(61, "甲", 5, 0)}));
    });
    ASSERT_TRUE(Feed(std::make_shared<BiliLiveCommandPKStart>(), Start(opponentRoom_, ourRoom_)));
    ASSERT_TRUE(WaitUntil([&] { return RankRequests().size() == 1; }));
    ASSERT_TRUE(Feed(std::make_shared<BiliLiveCommandPKEnd>(), json{{"cmd", "PK_BATTLE_END"}, {"data", 1}}));
    gate.set_value();
    ASSERT_TRUE(WaitUntil([&] { return Shown() == 1; }));
    EXPECT_FALSE(config.IsPKing()) << "a battle that had ended marked for the rest of the run";
    EXPECT_FALSE(config.IsPKOpponentAudience(61));

    ASSERT_TRUE(Feed(std::make_shared<BiliLiveCommandPKStart>(), Start(opponentRoom_ + 1000, ourRoom_)));
    ASSERT_TRUE(WaitUntil([&] { return Shown() == 2; }));
    EXPECT_TRUE(config.IsPKing());
    EXPECT_TRUE(config.IsPKOpponentAudience(61));
}
