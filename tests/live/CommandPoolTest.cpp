#include "BiliLiveCommandBase.h"
#include "EntityPool.h"
#include "LogCapture.h"
#include "ManualClock.h"
#include "SimdjsonErrorName.h"
#include "ScopedClock.h"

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
    void Execute() override { ReturnToPool(); }
    LiveCommand GetCommandType() const override { return LiveCommand::InteractWord; }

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
    const auto first = pool_.Acquire(LiveCommand::InteractWord);
    const auto second = pool_.Acquire(LiveCommand::InteractWord);
    ASSERT_NE(first, second);
    first->ReturnToPool();
    second->ReturnToPool();
    EXPECT_FALSE(pool_.Acquire(LiveCommand::InteractWordV2) == first);  // other kinds never see them

    clock_.Advance(4min);
    EXPECT_EQ(pool_.Acquire(LiveCommand::InteractWord), first);
    EXPECT_EQ(pool_.Acquire(LiveCommand::InteractWord), second);

    second->ReturnToPool();
    clock_.Advance(1min);  // exactly five minutes idle: still reused
    EXPECT_EQ(pool_.Acquire(LiveCommand::InteractWord), second);
    second->ReturnToPool();
    clock_.Advance(5min + 1ms);
    const auto fresh = pool_.Acquire(LiveCommand::InteractWord);
    EXPECT_NE(fresh, second);
    EXPECT_EQ(pool_.PooledCount(LiveCommand::InteractWord), 0u);
}

TEST_F(CommandPoolTest, CommandsOfKindsNeverAskedForAreNotKept)
{
    class Unpooled final : public BiliLiveCommandBase {
    public:
        std::string ToString() const override { return {}; }
        bool Parse(const simdjson::dom::element&) override { return ParseWithoutPayload(); }
        void Execute() override { ReturnToPool(); }
    };
    const auto command = std::make_shared<Unpooled>();
    const std::weak_ptr<BiliLiveCommandBase> watch = command;
    command->Execute();
    EXPECT_EQ(pool_.PooledCount(LiveCommand::None), 0u);
    EXPECT_EQ(watch.use_count(), 1);  // only the test holds it

    Unpooled unowned;
    EXPECT_THROW(unowned.ReturnToPool(), std::bad_weak_ptr);
}

TEST_F(CommandPoolTest, RegisteredCreatorReplacesThePlaceholderAndReusedCommandsStartClean)
{
    const auto placeholder = pool_.Acquire(LiveCommand::InteractWord);
    placeholder->ReturnToPool();
    ASSERT_EQ(pool_.PooledCount(LiveCommand::InteractWord), 1u);

    EXPECT_TRUE(pool_.SetCreator(LiveCommand::InteractWord, [] { return std::make_shared<NoteCommand>(); }));
    EXPECT_FALSE(pool_.SetCreator(LiveCommand::Unknown, [] { return std::make_shared<NoteCommand>(); }));
    EXPECT_EQ(pool_.PooledCount(LiveCommand::InteractWord), 0u);

    simdjson::dom::parser parser;
    const auto command = pool_.Acquire(LiveCommand::InteractWord);
    ASSERT_TRUE(dynamic_cast<NoteCommand*>(command.get()));
    command->Parse(parser.parse(std::string_view(R"({"cmd":"INTERACT_WORD","note":"first"})")));
    EXPECT_EQ(command->ToString(), "first");
    const auto reused = pool_.Acquire(LiveCommand::InteractWord);
    ASSERT_EQ(reused, command);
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
