#include "BiliLiveCommandBase.h"
#include "EntityPool.h"
#include "LogCapture.h"
#include "ManualClock.h"
#include "PacketBuilder.h"
#include "ProcessingMessageThreadPool.h"
#include "ScopedClock.h"
#include "SharedThreadPool.h"
#include "WaitUntil.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <boost/asio/post.hpp>

#include <condition_variable>
#include <future>
#include <latch>
#include <mutex>
#include <set>
#include <thread>

using namespace std::chrono_literals;
using LiveCommand = BiliApiUtil::LiveCommand;

namespace {

// What the test commands saw, shared with the test thread.
struct Journal {
    std::mutex mutex;
    std::condition_variable changed;
    std::multiset<std::string> executed;  // the "id" of each executed message
    int created = 0;
    int destroyed = 0;
    std::promise<void> release;
    std::shared_future<void> unblock = release.get_future().share();

    template <typename Predicate>
    bool WaitFor(Predicate predicate)
    {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, 10s, [&] { return predicate(*this); });
    }
    void Note(std::function<void(Journal&)> change)
    {
        {
            std::lock_guard lock(mutex);
            change(*this);
        }
        changed.notify_all();
    }
};

class JournalCommand final : public BiliLiveCommandBase {
public:
    explicit JournalCommand(std::shared_ptr<Journal> journal) : journal_(std::move(journal))
    {
        journal_->Note([](Journal& j) { ++j.created; });
    }
    ~JournalCommand() override
    {
        journal_->Note([](Journal& j) { ++j.destroyed; });
    }

    std::string ToString() const override { return id_; }
    bool Parse(const simdjson::dom::element& root) override
    {
        id_.clear();
        std::string_view id;
        if (root["id"].get(id)) return false;
        id_ = id;
        if (id_ == "throw") throw std::runtime_error("keyword handler failed");
        if (id_ == "block") {  // a command waiting on a slow request
            journal_->Note([](Journal& j) { j.executed.insert("blocking"); });
            journal_->unblock.wait();
        }
        if (id_ == "throw-other") throw 42;
        Execute();
        return true;
    }
    void Execute() override
    {
        journal_->Note([this](Journal& j) { j.executed.insert(id_); });
    }
    LiveCommand GetCommandType() const override { return LiveCommand::Danmu; }

private:
    std::shared_ptr<Journal> journal_;  // shared: a command may outlive its test
    std::string id_;
};

class ParsingPoolTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        EntityPool::GetInstance().SetCreator(
            LiveCommand::Danmu, [journal = journal_] { return std::make_shared<JournalCommand>(journal); });
    }
    void TearDown() override { EntityPool::GetInstance().SetCreator(LiveCommand::Danmu, {}); }

    // Returns once every worker of the shared pool has run a marker task,
    // so none is still inside a task started before.
    static void HoldAllWorkers()
    {
        auto held = std::make_shared<std::latch>(4);  // shared: a marker may outlive this call
        std::promise<void> release;
        std::shared_future<void> released = release.get_future().share();
        for (int i = 0; i < 4; ++i)
            boost::asio::post(GetSharedThreadPool(), [held, released] {
                held->count_down();
                released.wait();
            });
        held->wait();
        release.set_value();
    }

    // `padding` bytes of an extra field make it larger.
    static BiliApiUtil::Message Danmu(const std::string& id, std::size_t padding = 0)
    {
        return {LiveCommand::Danmu,
                R"({"cmd":"DANMU_MSG","id":")" + id + R"(","pad":")" + std::string(padding, 'x') + R"("})"};
    }

    ProcessingMessageThreadPool& pool_ = ProcessingMessageThreadPool::GetInstance();
    std::shared_ptr<Journal> journal_ = std::make_shared<Journal>();
};

}  // namespace

TEST_F(ParsingPoolTest, EveryMessageRunsOnceAndCommandsAreReused)
{
    auto message = Danmu("x");
    pool_.AddTask(std::move(message));
    EXPECT_TRUE(std::get<1>(message).empty());  // moved into the task
    for (int i = 0; i < 199; ++i) pool_.AddTask(Danmu(std::to_string(i)));
    ASSERT_TRUE(journal_->WaitFor([](Journal& j) { return j.executed.size() == 200; }));
    EXPECT_EQ(journal_->executed.count("x"), 1u);
    EXPECT_EQ(journal_->executed.count("7"), 1u);
    std::lock_guard lock(journal_->mutex);
    EXPECT_LE(journal_->created, 8);  // at most one per concurrent task, give or take
}

TEST_F(ParsingPoolTest, ABlockedCommandDoesNotHoldUpTheNextMessage)
{
    pool_.AddTask(Danmu("block"));
    ASSERT_TRUE(journal_->WaitFor([](Journal& j) { return j.executed.count("blocking") == 1; }));
    pool_.AddTask(Danmu("next"));
    const bool ran = journal_->WaitFor([](Journal& j) { return j.executed.count("next") == 1; });
    journal_->release.set_value();
    EXPECT_TRUE(ran);
    ASSERT_TRUE(journal_->WaitFor([](Journal& j) { return j.executed.count("block") == 1; }));
}

TEST_F(ParsingPoolTest, TasksQueuedBeforeANewGenerationAreDropped)
{
    LogCapture log;
    // Hold every worker so the tasks wait in the queue across ClearTasks.
    std::latch started(4);
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    for (int i = 0; i < 4; ++i)
        boost::asio::post(GetSharedThreadPool(), [&started, released] {
            started.count_down();
            released.wait();
        });
    started.wait();

    pool_.AddTask(Danmu("old-1"));
    pool_.AddTask(Danmu("old-2"));
    const uint64_t before = pool_.GetGeneration();
    pool_.ClearTasks();
    pool_.ClearTasks();
    EXPECT_EQ(pool_.GetGeneration(), before + 2);
    EXPECT_EQ(log.Count(LogLevel::Info, "ProcessingMessageThreadPool::ClearTasks (generation++)"), 2);
    pool_.AddTask(Danmu("new"));
    release.set_value();

    // Every task has been taken; once the four workers are all held again,
    // none is still running: the old ones handed their commands back unrun.
    ASSERT_TRUE(journal_->WaitFor([](Journal& j) { return j.executed.size() == 1; }));
    ASSERT_TRUE(WaitUntil([&] { return pool_.QueuedCount() == 0; }));
    HoldAllWorkers();
    EXPECT_EQ(journal_->executed, std::multiset<std::string>{"new"});
    std::lock_guard lock(journal_->mutex);
    EXPECT_EQ(EntityPool::GetInstance().PooledCount(LiveCommand::Danmu), static_cast<std::size_t>(journal_->created));
    EXPECT_EQ(log.CountContaining(LogLevel::Error, ""), 0) << log.Dump();
}

TEST_F(ParsingPoolTest, FailuresAreLoggedAndThePoolKeepsWorking)
{
    LogCapture log;
    pool_.AddTask({LiveCommand::Danmu, R"({"cmd":"DANMU_MSG","id":)"});  // cut off
    pool_.AddTask(Danmu("throw"));
    pool_.AddTask(Danmu("throw-other"));
    pool_.AddTask({LiveCommand::Unknown, R"({"cmd":"COMBO_SEND"})"});
    pool_.AddTask({LiveCommand::Danmu, R"({"cmd":"DANMU_MSG"})"});  // the command refuses it
    pool_.AddTask(Danmu("after"));

    ASSERT_TRUE(journal_->WaitFor([](Journal& j) { return j.executed.count("after") == 1; }));
    WaitUntil([&] { return log.CountContaining(LogLevel::Error, "") >= 5; });
    EXPECT_EQ(log.CountContaining(LogLevel::Error, "JSON 解析错误: "), 1) << log.Dump();
    EXPECT_EQ(log.Count(LogLevel::Error, "keyword handler failed"), 1) << log.Dump();
    EXPECT_EQ(log.Count(LogLevel::Error, "Unknown error in pipeline"), 1) << log.Dump();
    EXPECT_EQ(log.Count(LogLevel::Error, "Invalid command type:1"), 1) << log.Dump();
    EXPECT_EQ(log.Count(LogLevel::Error, "Failed to produce command"), 1) << log.Dump();
    EXPECT_EQ(journal_->executed, std::multiset<std::string>{"after"});
}

// Cut-short danmaku bodies, decoded from the stream's frames and parsed on
// the pool, 500 a second for 3 s (a manual clock): one line a second, the
// later ones counting the lines held back.
TEST_F(ParsingPoolTest, AFloodOfBrokenMessagesWritesOneLineASecond)
{
    using namespace PacketBuilder;
    ManualClock clock;
    ScopedClock installed(clock);
    LogCapture log;
    const Bytes frame = ZlibPacket(Concat(
        {Json(R"({"cmd":"DANMU_MSG","info":[[0,1,25,16777215,17)"), Json(R"({"cmd":"DANMU_MSG","info":[[0,1,25)")}));
    for (int second = 0; second < 3; ++second) {
        for (int i = 0; i < 250; ++i)
            for (auto& message : BiliApiUtil::Unpack(frame, {})) pool_.AddTask(std::move(message));
        ASSERT_TRUE(WaitUntil([&] { return pool_.QueuedCount() == 0; }));
        HoldAllWorkers();  // the last ones taken are parsed too
        clock.Advance(1s);
    }
    const auto lines = log.Lines();
    ASSERT_EQ(lines.size(), 3u) << log.Dump();
    EXPECT_EQ(lines[0].text.rfind("JSON 解析错误: ", 0), 0u) << lines[0].text;
    for (int i : {1, 2}) EXPECT_EQ(lines[i].text, lines[0].text + " (499 more like this held back since the last one)");
    EXPECT_TRUE(journal_->executed.empty());
}

TEST_F(ParsingPoolTest, AFullQueueDropsItsOldestWithOneCountingWarning)
{
    // Every run held by a slow command; the backlog grows past the bound.
    for (int i = 0; i < 4; ++i) pool_.AddTask(Danmu("block"));
    ASSERT_TRUE(journal_->WaitFor([](Journal& j) { return j.executed.count("blocking") == 4; }));
    LogCapture log;
    const auto droppedBefore = pool_.DroppedCount();
    constexpr int kOver = 25;
    const int total = static_cast<int>(ProcessingMessageThreadPool::kMaxQueued) + kOver;
    for (int i = 0; i < total; ++i) pool_.AddTask(Danmu("q" + std::to_string(i)));
    EXPECT_EQ(pool_.QueuedCount(), ProcessingMessageThreadPool::kMaxQueued);
    EXPECT_EQ(pool_.DroppedCount() - droppedBefore, static_cast<std::uint64_t>(kOver));
    EXPECT_EQ(log.CountContaining(LogLevel::Warning, "Message queue full"), 1) << "at most one line a second";

    journal_->release.set_value();
    const std::string newest = "q" + std::to_string(total - 1);
    ASSERT_TRUE(journal_->WaitFor([&](Journal& j) { return j.executed.count(newest) == 1; }));
    std::lock_guard lock(journal_->mutex);
    EXPECT_EQ(journal_->executed.count("q0"), 0u);
    EXPECT_EQ(journal_->executed.count("q" + std::to_string(kOver - 1)), 0u);
    EXPECT_EQ(journal_->executed.count("q" + std::to_string(kOver)), 1u);
}

// Large messages meet the bound on the queue's bytes long before its count:
// a backlog of the largest messages holds 32 MiB, not 10,000 of them.
TEST_F(ParsingPoolTest, AQueueOfLargeMessagesIsBoundedByItsBytes)
{
    for (int i = 0; i < 4; ++i) pool_.AddTask(Danmu("block"));
    ASSERT_TRUE(journal_->WaitFor([](Journal& j) { return j.executed.count("blocking") == 4; }));
    LogCapture log;
    const auto droppedBefore = pool_.DroppedCount();
    const std::size_t padding = BiliApiUtil::kMaxMessage - 64;
    const std::size_t held = ProcessingMessageThreadPool::kMaxQueuedBytes / std::get<1>(Danmu("q000", padding)).size();
    constexpr int kOver = 25;
    const int total = static_cast<int>(held) + kOver;
    for (int i = 0; i < total; ++i) pool_.AddTask(Danmu(fmt::format("q{:03}", i), padding));
    EXPECT_EQ(pool_.QueuedCount(), held);
    EXPECT_EQ(pool_.DroppedCount() - droppedBefore, static_cast<std::uint64_t>(kOver));
    EXPECT_EQ(log.CountContaining(LogLevel::Warning, "Message queue full"), 1) << "at most one line a second";

    journal_->release.set_value();
    const std::string newest = fmt::format("q{:03}", total - 1);
    ASSERT_TRUE(journal_->WaitFor([&](Journal& j) { return j.executed.count(newest) == 1; }));
    std::lock_guard lock(journal_->mutex);
    EXPECT_EQ(journal_->executed.count(fmt::format("q{:03}", kOver - 1)), 0u);
    EXPECT_EQ(journal_->executed.count(fmt::format("q{:03}", kOver)), 1u);
}
