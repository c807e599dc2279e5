// The avatar lookups of first-time senders and the cards waiting for them:
// one lookup per uid, bounded waits and queues, a failed uid left alone for
// a minute (on a manual clock, with lookups the test ends itself); then the
// real commands on the parsing pool with 40 unknown guard buyers against a
// profile host that never answers, while live messages keep coming.

#include "AvatarLookups.h"
#include "BiliLiveCommandGuardBuy.h"
#include "BiliUserInfo.h"
#include "CommandRegistry.h"
#include "Config.h"
#include "DataBase.h"
#include "GiftCommandTestSupport.h"
#include "GiftSenderAvatar.h"
#include "LogCapture.h"
#include "ManualClock.h"
#include "PoolBarrier.h"
#include "ProcessingMessageThreadPool.h"
#include "ScopedClock.h"
#include "SharedThreadPool.h"
#include "StandInPlatform.h"
#include "WbiSign.h"

#include <gtest/gtest.h>
#include <spdlog/details/null_mutex.h>
#include <spdlog/sinks/base_sink.h>

#include <boost/asio/post.hpp>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <future>
#include <limits>
#include <map>
#include <mutex>
#include <string_view>
#include <utility>

using nlohmann::json;
using namespace std::chrono_literals;
using namespace GiftTest;

namespace {

User Sender(std::uint64_t uid)
{
    User user;
    user.SetUid(uid);
    user.SetUname("u" + std::to_string(uid));
    return user;
}

// Lookups that end only when the test says so.
class AvatarLookupsTest : public ::testing::Test {
protected:
    std::shared_ptr<AvatarLookups> Make(AvatarLookups::Limits limits)
    {
        limits.cardWait = 3s;
        return AvatarLookups::Create(
            [this](const User& sender, std::function<void(bool)> done) {
                std::lock_guard lock(mutex_);
                started_.push_back(sender.GetUid());
                pending_[sender.GetUid()] = std::move(done);
            },
            limits);
    }
    // Ends the lookup of `uid` (on this thread, as a completion would).
    void End(std::uint64_t uid, bool stored)
    {
        std::function<void(bool)> done;
        {
            std::lock_guard lock(mutex_);
            done = std::move(pending_.at(uid));
            pending_.erase(uid);
        }
        done(stored);
    }
    std::vector<std::uint64_t> Started()
    {
        std::lock_guard lock(mutex_);
        return started_;
    }
    // A card that notes its uid when shown.
    std::function<void()> Card(std::uint64_t uid)
    {
        return [this, uid] {
            std::lock_guard lock(mutex_);
            shown_.push_back(uid);
        };
    }
    std::vector<std::uint64_t> Shown()
    {
        std::lock_guard lock(mutex_);
        return shown_;
    }

    // One running and one queued place, taken by senders 1 and 2 (their
    // cards waiting): a further sender is refused.
    std::shared_ptr<AvatarLookups> MakeFull()
    {
        auto lookups = Make({.maxLookups = 1, .maxQueuedLookups = 1});
        lookups->ShowAfterLookup(Sender(1), Card(1));
        lookups->ShowAfterLookup(Sender(2), Card(2));
        return lookups;
    }
    static int Refusals(const LogCapture& log)
    {
        return log.CountContaining(LogLevel::Warning, "Too many avatar lookups waiting");
    }

    ManualClock clock_;
    ScopedClock installed_{clock_};
    std::mutex mutex_;
    std::vector<std::uint64_t> started_, shown_;
    std::map<std::uint64_t, std::function<void(bool)>> pending_;
};

TEST_F(AvatarLookupsTest, CardsOfOneSenderShareOneLookupAndWaitAtMostTheirLimit)
{
    const auto lookups = Make({});
    lookups->ShowAfterLookup(Sender(1), Card(1));
    lookups->ShowAfterLookup(Sender(1), Card(1));
    EXPECT_EQ(Started(), (std::vector<std::uint64_t>{1}));
    EXPECT_TRUE(Shown().empty());
    End(1, true);
    EXPECT_EQ(Shown(), (std::vector<std::uint64_t>{1, 1})) << "both cards when the lookup ends";
    EXPECT_EQ(lookups->WaitingCards(), 0u);

    // A lookup that outlasts the card: the card shows at its limit, once.
    lookups->ShowAfterLookup(Sender(2), Card(2));
    clock_.Advance(2999ms);
    EXPECT_EQ(Shown().size(), 2u);
    clock_.Advance(1ms);
    ASSERT_TRUE(WaitUntil([&] { return Shown().size() == 3u; }));
    EXPECT_EQ(lookups->WaitingCards(), 0u);
    // A further card of that sender waits for the same lookup.
    lookups->ShowAfterLookup(Sender(2), Card(2));
    EXPECT_EQ(Started(), (std::vector<std::uint64_t>{1, 2}));
    End(2, true);
    EXPECT_EQ(Shown(), (std::vector<std::uint64_t>{1, 1, 2, 2}));
}

TEST_F(AvatarLookupsTest, BoundsShowCardsAtOnceAndQueuedLookupsFollow)
{
    const auto lookups = Make({.maxWaitingCards = 3, .maxLookups = 1, .maxQueuedLookups = 1});
    lookups->ShowAfterLookup(Sender(1), Card(1));  // runs
    lookups->ShowAfterLookup(Sender(2), Card(2));  // queued
    lookups->ShowAfterLookup(Sender(3), Card(3));  // no place: shown at once, not looked up
    EXPECT_EQ(Shown(), (std::vector<std::uint64_t>{3}));
    lookups->ShowAfterLookup(Sender(1), Card(1));  // the third card waiting
    lookups->ShowAfterLookup(Sender(2), Card(2));  // past the cards' bound: at once
    EXPECT_EQ(Shown(), (std::vector<std::uint64_t>{3, 2}));
    EXPECT_EQ(lookups->WaitingCards(), 3u);
    EXPECT_EQ(lookups->RunningLookups(), 1u);
    EXPECT_EQ(lookups->QueuedLookups(), 1u);

    End(1, true);  // its two cards show, the queued lookup starts
    EXPECT_EQ(Shown(), (std::vector<std::uint64_t>{3, 2, 1, 1}));
    EXPECT_EQ(Started(), (std::vector<std::uint64_t>{1, 2}));
    End(2, true);
    EXPECT_EQ(Shown(), (std::vector<std::uint64_t>{3, 2, 1, 1, 2}));
    EXPECT_EQ(lookups->WaitingCards(), 0u);
    EXPECT_EQ(lookups->RunningLookups(), 0u);
}

TEST_F(AvatarLookupsTest, AFailedUidIsLeftAloneForAMinute)
{
    const auto lookups = Make({});
    lookups->ShowAfterLookup(Sender(7), Card(7));
    End(7, false);
    lookups->ShowAfterLookup(Sender(7), Card(7));
    EXPECT_EQ(Shown(), (std::vector<std::uint64_t>{7, 7})) << "shown at once";
    EXPECT_EQ(Started().size(), 1u);
    clock_.Advance(60s);
    lookups->ShowAfterLookup(Sender(7), Card(7));
    EXPECT_EQ(Started().size(), 2u) << "looked up again after the minute";
    End(7, true);
}

// A flood of 400 unknown senders whose lookups never end by themselves: the
// running and queued places fill, the rest are shown at once. Once every
// card has been shown at its limit, the queued lookups no card waits for
// give way: a later first-time sender takes a queue place, and the next
// place that frees goes to it, not to the 256 before it.
TEST_F(AvatarLookupsTest, QueuedLookupsWhoseCardsWereShownGiveWayToANewSender)
{
    const auto lookups = Make({});
    constexpr std::uint64_t kFlood = 400;
    for (std::uint64_t uid = 1; uid <= kFlood; ++uid) lookups->ShowAfterLookup(Sender(uid), Card(uid));
    ASSERT_EQ(lookups->RunningLookups(), 4u);
    ASSERT_EQ(lookups->QueuedLookups(), 256u);
    clock_.Advance(3s);
    ASSERT_TRUE(WaitUntil([&] { return Shown().size() == kFlood; })) << Shown().size();

    constexpr std::uint64_t kLater = 5000;
    lookups->ShowAfterLookup(Sender(kLater), Card(kLater));
    EXPECT_EQ(Shown().size(), kFlood) << "the later sender's card waits for its lookup";
    EXPECT_EQ(lookups->QueuedLookups(), 256u) << "it took the place of a queued lookup";
    End(1, true);  // a place frees
    EXPECT_EQ(Started().back(), kLater);
    End(kLater, true);
    EXPECT_EQ(Shown().back(), kLater) << "shown when its avatar was stored";
    // The lookups that gave way still run when nothing newer waits, in all
    // places but the one kept for a lookup a card waits for.
    End(2, true);
    EXPECT_EQ(Started().size(), 6u);
    EXPECT_LE(Started().back(), kFlood);
    EXPECT_EQ(lookups->RunningLookups(), 3u);
}

// After a flood against a silent profile host, every place runs a lookup
// whose card was shown long ago, each ending only at its own limit. A new
// sender's lookup starts at once in the place kept for lookups a card waits
// for, so its card shows with the avatar; a sender who finds that place
// taken queues, and once its card has been shown at its limit, its lookup
// still starts before those of the flood.
TEST_F(AvatarLookupsTest, ANewSendersLookupGoesBeforeTheFloodsWhoseCardsWereShown)
{
    const auto lookups = Make({});
    constexpr std::uint64_t kFlood = 300;
    for (std::uint64_t uid = 1; uid <= kFlood; ++uid) lookups->ShowAfterLookup(Sender(uid), Card(uid));
    clock_.Advance(3s);
    ASSERT_TRUE(WaitUntil([&] { return Shown().size() == kFlood; })) << Shown().size();
    clock_.Advance(7s);
    for (std::uint64_t uid = 1; uid <= 4; ++uid) End(uid, false);  // the lookups' own limit
    const std::vector<std::uint64_t> flood = Started();
    EXPECT_EQ(lookups->RunningLookups(), 3u) << "one place kept";
    ASSERT_GE(flood.size(), 6u);

    clock_.Advance(1s);
    constexpr std::uint64_t kNew = 5000;
    lookups->ShowAfterLookup(Sender(kNew), Card(kNew));
    ASSERT_EQ(Started().back(), kNew) << "started at once";
    End(kNew, true);
    EXPECT_EQ(Shown().size(), kFlood + 1);
    EXPECT_EQ(Shown().back(), kNew) << "shown with its avatar, before its limit";

    // The kept place held by a lookup that hangs: the next new sender queues.
    lookups->ShowAfterLookup(Sender(kNew + 1), Card(kNew + 1));
    lookups->ShowAfterLookup(Sender(kNew + 2), Card(kNew + 2));
    ASSERT_EQ(Started().back(), kNew + 1);
    clock_.Advance(3s);
    ASSERT_TRUE(WaitUntil([&] { return Shown().size() == kFlood + 3; })) << Shown().size();
    // Two of the flood's lookups end: the first place freed is the one kept,
    // the second goes to the later sender rather than the flood's next.
    End(flood[4], false);
    End(flood[5], false);
    EXPECT_EQ(Started().back(), kNew + 2);

    // A sender of the flood gives again: its queued lookup has a card
    // waiting now and takes the kept place at once.
    ASSERT_EQ(lookups->RunningLookups(), 3u);
    lookups->ShowAfterLookup(Sender(100), Card(100));
    EXPECT_EQ(Started().back(), 100u);
    End(100, true);
    EXPECT_EQ(Shown().back(), 100u);
}

// Refused senders are logged at once, then at most once a second with the
// count, the held-back count a second after the line before even when no
// further refusal comes.
TEST_F(AvatarLookupsTest, RefusalsAreLoggedAtMostOnceASecondWithTheirCount)
{
    LogCapture log;
    const auto lookups = MakeFull();
    for (std::uint64_t uid = 3; uid <= 12; ++uid) lookups->ShowAfterLookup(Sender(uid), Card(uid));
    EXPECT_EQ(Shown().size(), 10u) << "the refused cards show at once";
    EXPECT_EQ(Refusals(log), 1) << log.Dump();
    clock_.Advance(999ms);
    EXPECT_EQ(Refusals(log), 1) << log.Dump();
    clock_.Advance(1ms);
    ASSERT_TRUE(WaitUntil([&] { return Refusals(log) == 2; })) << log.Dump();
    EXPECT_EQ(log.CountContaining(LogLevel::Warning, "9 senders shown without one since the last report"), 1)
        << log.Dump();
    // A second later, a refusal is written at once again.
    clock_.Advance(1s);
    lookups->ShowAfterLookup(Sender(13), Card(13));
    EXPECT_EQ(Refusals(log), 3) << log.Dump();
    End(1, true);
    End(2, true);
}

// Holds every thread of the shared pool until Release: what is posted
// meanwhile waits behind it, as behind a flood of live messages.
class HeldPool {
public:
    HeldPool()
    {
        for (int i = 0; i < kPoolThreads; ++i)
            boost::asio::post(GetSharedThreadPool(), [state = state_] {
                std::unique_lock lock(state->mutex);
                ++state->arrived;
                state->changed.notify_all();
                state->changed.wait(lock, [&] { return state->released; });
            });
    }
    ~HeldPool() { Release(); }
    bool AllHeld()
    {
        std::unique_lock lock(state_->mutex);
        return state_->changed.wait_for(lock, 10s, [&] { return state_->arrived == kPoolThreads; });
    }
    void Release()
    {
        std::lock_guard lock(state_->mutex);
        state_->released = true;
        state_->changed.notify_all();
    }

private:
    static constexpr int kPoolThreads = 4;
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        int arrived = 0;
        bool released = false;
    };
    const std::shared_ptr<State> state_ = std::make_shared<State>();
};

// The held-back line is due while the pool is busy: a refusal meanwhile
// writes its line at once, and the held-back line, when the pool comes to
// it, waits out the second of that line rather than following it at once.
TEST_F(AvatarLookupsTest, AHeldBackReportLateOnABusyPoolKeepsTheSecondOfTheLineBeforeIt)
{
    LogCapture log;
    const auto lookups = MakeFull();
    lookups->ShowAfterLookup(Sender(3), Card(3));  // written at once
    lookups->ShowAfterLookup(Sender(4), Card(4));  // held back
    ASSERT_EQ(Refusals(log), 1) << log.Dump();
    {
        HeldPool busy;
        ASSERT_TRUE(busy.AllHeld());
        clock_.Advance(1s);                            // the held-back line is due, behind the busy pool
        lookups->ShowAfterLookup(Sender(5), Card(5));  // a second on: written at once, 4 with it
        EXPECT_EQ(Refusals(log), 2) << log.Dump();
        EXPECT_EQ(log.CountContaining(LogLevel::Warning, "2 senders shown without one since the last report"), 1)
            << log.Dump();
        lookups->ShowAfterLookup(Sender(6), Card(6));  // within that second: held back
    }
    ASSERT_TRUE(WaitBehindPool(GetSharedThreadPool(), 4));
    EXPECT_EQ(Refusals(log), 2) << "two lines within a second\n" << log.Dump();
    clock_.Advance(1s);
    ASSERT_TRUE(WaitUntil([&] { return Refusals(log) == 3; })) << log.Dump();
    EXPECT_EQ(log.CountContaining(LogLevel::Warning, "uname: u6,"), 1) << log.Dump();
    End(1, true);
    End(2, true);
}

// Runs `then` on the first line containing `text`, on the thread writing it
// (the tests' logger is synchronous): a log write that takes its time, as
// under a flood of lines. Without a lock of its own, so that other threads
// log meanwhile.
class OnLogLine final : public spdlog::sinks::base_sink<spdlog::details::null_mutex> {
public:
    OnLogLine(std::string text, std::function<void()> then) : text_(std::move(text)), then_(std::move(then)) {}

protected:
    void sink_it_(const spdlog::details::log_msg& msg) override
    {
        if (std::string_view(msg.payload.data(), msg.payload.size()).find(text_) != std::string_view::npos &&
            !fired_.exchange(true))
            then_();
    }
    void flush_() override {}

private:
    const std::string text_;
    const std::function<void()> then_;
    std::atomic<bool> fired_{false};
};

// Cards whose wait runs out while a refusal is being written show at their
// limit all the same: no card waits on the log.
TEST_F(AvatarLookupsTest, CardsKeepTheirLimitWhileARefusalIsWritten)
{
    const auto lookups = MakeFull();
    bool shownAtTheirLimit = false;
    const auto slowLine = std::make_shared<OnLogLine>("Too many avatar lookups waiting", [&] {
        clock_.Advance(3s);  // the two cards' waits run out meanwhile
        shownAtTheirLimit = WaitUntil([&] { return Shown().size() == 2u; }, 2s);
    });
    Logger::Get().sinks().push_back(slowLine);
    lookups->ShowAfterLookup(Sender(3), Card(3));  // refused: logged
    Logger::Get().sinks().pop_back();
    EXPECT_TRUE(shownAtTheirLimit) << "the cards waited for the log line";
    EXPECT_TRUE(WaitUntil([&] { return Shown().size() == 3u; }));
    End(1, true);
    End(2, true);
}

json GuardBuy(std::uint64_t uid)
{
    return {{"cmd", "GUARD_BUY"},
            {"data",
             {{"uid", uid},
              {"username", "买家" + std::to_string(uid)},
              {"guard_level", 3},
              {"num", 1},
              {"price", 198000}}}};
}

json Danmaku(std::uint64_t uid, const std::string& text)
{
    return {{"cmd", "DANMU_MSG"}, {"info", {json::array({0, 1}), text, json::array({uid, "观众"}), 0, 0, 0, 0, 0}}};
}

std::size_t StoredDanmaku()
{
    DataBase::FlushPending();
    return DataBase::GetInstance().GetDanmakus(0, std::numeric_limits<std::int64_t>::max()).value().size();
}

// How long a task posted to the shared pool now waits to start.
std::chrono::milliseconds PoolDelay()
{
    auto started = std::make_shared<std::promise<std::chrono::steady_clock::time_point>>();
    auto future = started->get_future();
    const auto posted = std::chrono::steady_clock::now();
    boost::asio::post(GetSharedThreadPool(), [started] { started->set_value(std::chrono::steady_clock::now()); });
    if (future.wait_for(5s) != std::future_status::ready) return 5s;
    return std::chrono::duration_cast<std::chrono::milliseconds>(future.get() - posted);
}

// 40 guard purchases of buyers nobody knows, against a profile host that
// takes every connection and never answers, while danmaku keep arriving:
// every danmaku is stored, none is dropped, a task posted to the pool the
// live messages share starts within 100 ms (the pool's tasks are short CPU
// work; 100 ms leaves a busy test machine a wide margin), and every card
// reaches the overlay without its avatar after its few seconds.
TEST(AvatarLookupsOnThePool, FortyUnknownBuyersAgainstASilentProfileHostStarveNothing)
{
    FreshRoom();
    StandInPlatform platform;
    platform.Route("GET", "/x/space/wbi/acc/info", StandInHttpServer::Reply{.stall = true});
    SetWbiMixKeyHook([] { return std::string("ea1db124af3c7062474693fa704f4ff8"); });
    // The profile's limit shortened so that the queued lookups end within the test.
    BiliUserInfo::SetWaitLimit(400ms);
    OverlayCalls overlay;
    RegisterLiveCommands();
    auto& pool = ProcessingMessageThreadPool::GetInstance();
    const auto droppedBefore = pool.DroppedCount();
    const auto danmakuBefore = StoredDanmaku();

    constexpr int kBuyers = 40;
    constexpr int kDanmakuPerBuyer = 5;
    static std::uint64_t firstBuyer = 9100000;  // buyers nobody knows, also when the test repeats
    firstBuyer += kBuyers;
    std::vector<std::chrono::milliseconds> delays;
    for (int i = 0; i < kBuyers; ++i) {
        pool.AddTask({BiliApiUtil::LiveCommand::GuardBuy, GuardBuy(firstBuyer + i).dump()});
        for (int d = 0; d < kDanmakuPerBuyer; ++d)
            pool.AddTask({BiliApiUtil::LiveCommand::Danmu, Danmaku(9200000 + i, "排队中").dump()});
        if (i % 8 == 7) delays.push_back(PoolDelay());
    }
    ASSERT_TRUE(platform.WaitForRequests(1, 5s)) << "no profile was asked for";
    for (int i = 0; i < 5; ++i) delays.push_back(PoolDelay());  // while the lookups hang

    ASSERT_TRUE(WaitUntil([&] { return StoredDanmaku() == danmakuBefore + kBuyers * kDanmakuPerBuyer; }, 10s))
        << StoredDanmaku() - danmakuBefore << " danmaku stored";
    EXPECT_EQ(pool.DroppedCount(), droppedBefore);
    const auto longest = *std::max_element(delays.begin(), delays.end());
    EXPECT_LT(longest, 100ms) << "a pool task waited " << longest.count() << " ms";
    ASSERT_TRUE(WaitUntil([&] { return overlay.Calls().size() == kBuyers; }, 20s)) << overlay.Calls().size();
    for (const auto& card : overlay.Shown()) EXPECT_EQ(card.senderName, "买家" + std::to_string(card.uid));
    // Every buyer was asked for, four at a time; none is left for later tests.
    EXPECT_TRUE(WaitUntil([] { return GiftSenderAvatar::LookupsUnderWay() == 0; }, 20s));
    EXPECT_TRUE(WaitUntil([&] { return platform.RequestsFor("/x/space/wbi/acc/info").size() == kBuyers; }))
        << platform.RequestsFor("/x/space/wbi/acc/info").size();
    BiliUserInfo::SetWaitLimit(BiliUserInfo::kWaitLimit);
}

}  // namespace
