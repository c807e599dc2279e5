#include "CommandRegistry.h"
#include "CommandTestSupport.h"
#include "Config.h"
#include "DataBase.h"
#include "EntityPool.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

namespace {

using Kind = BiliApiUtil::LiveCommand;

class CommandRegistryTest : public CommandTest {
protected:
    void SetUp() override
    {
        CommandTest::SetUp();
        RegisterLiveCommands();
        Config::GetInstance().SetCanSignIn(true);
    }
    // One danmaku through the pooled command, as the message task runs it.
    void Send(std::uint64_t uid, const std::string& name, const std::string& text)
    {
        const auto message =
            nlohmann::json{{"cmd", "DANMU_MSG"}, {"info", {nlohmann::json::array(), text, {uid, name}, 0, 0, 0, 0, 0}}};
        auto command = EntityPool::GetInstance().Acquire(Kind::Danmu);
        ASSERT_TRUE(command);
        command->UpdateTimestamp();
        ASSERT_TRUE(Feed(*command, message.dump()));
    }
};

TEST_F(CommandRegistryTest, EveryKindOfThisLayerGetsItsOwnReusableCommand)
{
    const std::vector<std::pair<Kind, std::string>> kinds = {
        {Kind::Live, "开播啦"},
        {Kind::Preparing, "下播啦"},
        {Kind::RedPocketStart, "红包雨开始"},
        {Kind::RedPocketEnd, "红包抽奖结束"},
        {Kind::AnchorLotStart, "天选之人抽奖开始"},
        {Kind::AnchorLotEnd, "天选之人抽奖结束"},
        {Kind::Danmu, ": "},
        {Kind::InteractWord, ""},
        {Kind::InteractWordV2, ""},
        {Kind::EntryEffect, "User: "},
    };
    EntityPool& pool = EntityPool::GetInstance();
    for (const auto& [kind, description] : kinds) {
        auto command = pool.Acquire(kind);
        ASSERT_TRUE(command);
        EXPECT_EQ(command->GetCommandType(), kind);
        EXPECT_TRUE(command->ToString().find(description) != std::string::npos) << command->ToString();
        EXPECT_EQ(command->ToString().find("placeholder"), std::string::npos);
        BiliLiveCommandBase* const lent = command.get();
        command.ReturnToPool();
        EXPECT_EQ(pool.Acquire(kind).get(), lent);
    }
}

TEST_F(CommandRegistryTest, DanmakuReachTheKeywordReplies)
{
    Send(301, "小红", "签到");
    Send(301, "小红", "打卡");
    Send(301, "小红", "签到 ");  // not the word: nothing
    Send(301, "小红", "今日盲盒");
    Send(301, "小红", "31日盲盒");
    Send(301, "小红", "05日盲盒");  // two-character days are 10 to 31
    EXPECT_EQ(Spoken(), (std::vector<Said>{{"小红，签到天数:1", 0},
                                           {"小红今天已经签到过,1天", 0},
                                           {"小红，今日盲盒数量: 0", 0},
                                           {"小红，4月只有30天，没有31日", 0}}));
    EXPECT_EQ(DataBase::GetInstance().GetDanmakus(0, std::numeric_limits<std::int64_t>::max()).value().size(), 6u);
}

}  // namespace
