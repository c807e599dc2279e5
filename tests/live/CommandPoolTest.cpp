#include "BiliLiveCommandBase.h"
#include "EntityPool.h"
#include "LogCapture.h"
#include "ManualClock.h"
#include "ScopedClock.h"
#include "SimdjsonErrorName.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using LiveCommand = BiliApiUtil::LiveCommand;

namespace {

class CommandPoolTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        for (LiveCommand kind : {LiveCommand::InteractWord, LiveCommand::InteractWordV2, LiveCommand::Danmu})
            EntityPool::GetInstance().SetCreator(kind, {});
    }
    EntityPool& pool_ = EntityPool::GetInstance();
    ManualClock clock_;
    ScopedClock installedClock_{clock_};  // after the clock it installs
};

// A command with one optional field, as the real classes have.
class NoteCommand final : public BiliLiveCommandBase {
public:
    std::string ToString() const override { return note_; }
    bool Parse(const simdjson::dom::element& root) override
    {
        note_.clear();
        std::string_view note;
        if (!root["note"].get(note)) note_ = note;
        Execute();
        return true;
    }
    void Execute() override {}
    LiveCommand GetCommandType() const override { return LiveCommand::InteractWord; }
    using BiliLiveCommandBase::ShareLease;  // as a command with requests in flight takes it

private:
    std::string note_;
};

}  // namespace

TEST_F(CommandPoolTest, NewCommandsReportTheirKindAndTheTimeOfCreation)
{
    for (LiveCommand kind : {LiveCommand::Danmu, LiveCommand::PKStart, LiveCommand::PKStartNew, LiveCommand::PKEnd}) {
        const auto command = pool_.Acquire(kind);
        ASSERT_TRUE(command);
        EXPECT_EQ(command->GetCommandType(), kind);
        EXPECT_EQ(command->GetLastUsed(), clock_.Now());
    }
}

TEST_F(CommandPoolTest, KindsWithoutCreatorGiveNothing)
{
    for (int kind : {0, 1, 20, -3}) {
        LogCapture log;
        EXPECT_FALSE(pool_.Acquire(static_cast<LiveCommand>(kind)));
        EXPECT_TRUE(log.Contains(LogLevel::Error, "Invalid command type:" + std::to_string(kind))) << log.Dump();
    }
}

TEST_F(CommandPoolTest, ReturnedCommandsAreReusedOldestFirstUntilIdleFiveMinutes)
{
    auto firstLease = pool_.Acquire(LiveCommand::InteractWord);
    auto secondLease = pool_.Acquire(LiveCommand::InteractWord);
    BiliLiveCommandBase* const first = firstLease.get();
    BiliLiveCommandBase* const second = secondLease.get();
    ASSERT_NE(first, second);
    firstLease.ReturnToPool();
    secondLease.ReturnToPool();
    EXPECT_NE(pool_.Acquire(LiveCommand::InteractWordV2).get(), first);  // other kinds never see them

    clock_.Advance(4min);
    auto reused = pool_.Acquire(LiveCommand::InteractWord);
    EXPECT_EQ(reused.get(), first);
    reused = pool_.Acquire(LiveCommand::InteractWord);  // hands `first` back
    EXPECT_EQ(reused.get(), second);
    reused->UpdateTimestamp();
    reused.ReturnToPool();

    clock_.Advance(5min);  // exactly five minutes idle: still reused
    reused = pool_.Acquire(LiveCommand::InteractWord);
    EXPECT_EQ(reused.get(), second);
    reused.ReturnToPool();
    clock_.Advance(5min + 1ms);
    const auto fresh = pool_.Acquire(LiveCommand::InteractWord);
    EXPECT_EQ(fresh->GetLastUsed(), clock_.Now());  // made now: the idle one was dropped
    EXPECT_EQ(pool_.PooledCount(LiveCommand::InteractWord), 0u);
}

TEST_F(CommandPoolTest, ACommandHandedBackTwiceIsLentToOneHolderOnly)
{
    auto lease = pool_.Acquire(LiveCommand::InteractWord);
    BiliLiveCommandBase* const lent = lease.get();
    lease.ReturnToPool();
    lease.ReturnToPool();
    EXPECT_FALSE(lease);
    EXPECT_EQ(pool_.PooledCount(LiveCommand::InteractWord), 1u);

    const auto first = pool_.Acquire(LiveCommand::InteractWord);
    const auto second = pool_.Acquire(LiveCommand::InteractWord);
    EXPECT_EQ(first.get(), lent);
    EXPECT_NE(first.get(), second.get());
}

TEST_F(CommandPoolTest, TheLeaseHandsBackOnceOnEveryWayOut)
{
    const auto pooled = [&] { return pool_.PooledCount(LiveCommand::InteractWord); };
    BiliLiveCommandBase* lent = nullptr;
    EXPECT_THROW(
        {
            auto lease = pool_.Acquire(LiveCommand::InteractWord);
            lent = lease.get();
            throw std::runtime_error("a keyword handler failed");
        },
        std::runtime_error);
    EXPECT_EQ(pooled(), 1u);

    auto lease = pool_.Acquire(LiveCommand::InteractWord);
    EXPECT_EQ(lease.get(), lent);
    auto moved = std::move(lease);  // the moved-from lease owns nothing
    lease = {};
    EXPECT_EQ(pooled(), 0u);
    moved = pool_.Acquire(LiveCommand::InteractWord);  // assigning hands the held command back
    EXPECT_EQ(pooled(), 1u);
    moved.ReturnToPool();
    EXPECT_EQ(pooled(), 2u);
}

TEST_F(CommandPoolTest, SharesKeepTheCommandOutOfThePoolUntilTheLastIsDropped)
{
    ASSERT_TRUE(pool_.SetCreator(LiveCommand::InteractWord, [] { return std::make_shared<NoteCommand>(); }));
    auto lease = pool_.Acquire(LiveCommand::InteractWord);
    auto* const command = dynamic_cast<NoteCommand*>(lease.get());
    ASSERT_TRUE(command);
    auto share = command->ShareLease();  // a request still in flight
    lease.ReturnToPool();
    EXPECT_EQ(pool_.PooledCount(LiveCommand::InteractWord), 0u);
    const auto other = pool_.Acquire(LiveCommand::InteractWord);
    EXPECT_NE(other.get(), command);
    share.reset();  // the request's completion ran
    EXPECT_EQ(pool_.PooledCount(LiveCommand::InteractWord), 1u);
    EXPECT_EQ(pool_.Acquire(LiveCommand::InteractWord).get(), command);

    // Made outside the pool, a command shares its own ownership only.
    const auto unpooled = std::make_shared<NoteCommand>();
    EXPECT_EQ(unpooled->ShareLease(), unpooled);
    NoteCommand unowned;
    EXPECT_THROW(unowned.ShareLease(), std::bad_weak_ptr);
}

TEST_F(CommandPoolTest, RegisteredCreatorReplacesThePlaceholderAndReusedCommandsStartClean)
{
    auto placeholder = pool_.Acquire(LiveCommand::InteractWord);
    auto lentBefore = pool_.Acquire(LiveCommand::InteractWord);
    placeholder.ReturnToPool();
    ASSERT_EQ(pool_.PooledCount(LiveCommand::InteractWord), 1u);

    EXPECT_TRUE(pool_.SetCreator(LiveCommand::InteractWord, [] { return std::make_shared<NoteCommand>(); }));
    EXPECT_FALSE(pool_.SetCreator(LiveCommand::Unknown, [] { return std::make_shared<NoteCommand>(); }));
    EXPECT_EQ(pool_.PooledCount(LiveCommand::InteractWord), 0u);
    lentBefore.ReturnToPool();  // made by the replaced creator: not kept
    EXPECT_EQ(pool_.PooledCount(LiveCommand::InteractWord), 0u);

    simdjson::dom::parser parser;
    auto command = pool_.Acquire(LiveCommand::InteractWord);
    ASSERT_TRUE(dynamic_cast<NoteCommand*>(command.get()));
    command->Parse(parser.parse(std::string_view(R"({"cmd":"INTERACT_WORD","note":"first"})")));
    EXPECT_EQ(command->ToString(), "first");
    BiliLiveCommandBase* const lent = command.get();
    command.ReturnToPool();
    const auto reused = pool_.Acquire(LiveCommand::InteractWord);
    ASSERT_EQ(reused.get(), lent);
    reused->Parse(parser.parse(std::string_view(R"({"cmd":"INTERACT_WORD"})")));
    EXPECT_EQ(reused->ToString(), "");
}

TEST(SimdjsonErrorNameTest, NamesTheLibrarysCodes)
{
    const std::vector<std::pair<simdjson::error_code, std::string>> cases = {
        {simdjson::SUCCESS, "SUCCESS"},
        {simdjson::UTF8_ERROR, "UTF8_ERROR"},
        {simdjson::INCORRECT_TYPE, "INCORRECT_TYPE"},
        {simdjson::NO_SUCH_FIELD, "NO_SUCH_FIELD"},
        {simdjson::TRAILING_CONTENT, "TRAILING_CONTENT"},
        {simdjson::NUM_ERROR_CODES, "NUM_ERROR_CODES"}};
    for (const auto& [code, name] : cases) EXPECT_EQ(SimdjsonErrorName(code), name) << static_cast<int>(code);
    EXPECT_EQ(fmt::format("Failed to parse userId: {}", simdjson::NO_SUCH_FIELD),
              "Failed to parse userId: NO_SUCH_FIELD");
}
