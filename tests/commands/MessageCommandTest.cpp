#include "BiliLiveCommandDanmu.h"
#include "BiliLiveCommandEntryEffect.h"
#include "BiliLiveCommandGuardBuy.h"
#include "BiliLiveCommandInteractWord.h"
#include "BiliLiveCommandInteractWordV2.h"
#include "BiliLiveCommandSendGift.h"
#include "BiliLiveCommandSuperChat.h"
#include "BiliLiveRoomStateCommands.h"
#include "CommandSinks.h"
#include "CommandTestSupport.h"
#include "Config.h"
#include "DataBase.h"
#include "InteractWordV2.pb.h"
#include "RobotHooks.h"
#include "RobotRun.h"
#include "UserWelcomeManager.h"

#include <cryptopp/base64.h>
#include <cryptopp/filters.h>
#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <tuple>

namespace {

using nlohmann::json;

std::string Danmaku(const json& sender, const json& guardLevel, const json& text)
{
    return json{{"cmd", "DANMU_MSG"}, {"info", {json::array({0, 1}), text, sender, 0, 0, 0, 0, guardLevel}}}.dump();
}

std::string Base64(const std::string& bytes)
{
    std::string text;
    CryptoPP::StringSource source(bytes, true, new CryptoPP::Base64Encoder(new CryptoPP::StringSink(text), false));
    return text;
}

std::string InteractV2(const std::string& pbText)
{
    return json{{"cmd", "INTERACT_WORD_V2"}, {"data", {{"pb", pbText}}}}.dump();
}

template <typename Command>
std::shared_ptr<BiliLiveCommandBase> New()
{
    return std::make_shared<Command>();
}

std::string ReadFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class DanmakuCommandTest : public CommandTest {
protected:
    void SetUp() override
    {
        CommandTest::SetUp();
        CommandSinks::SetShowDanmakuHook([this](const std::string& name, const std::string& text, std::uint32_t guard) {
            shown_.emplace_back(name, text, guard);
        });
        RobotHooks::SetRobotRunningHook([this] { return running_; });
    }
    std::vector<DanmakuData> Stored()
    {
        return DataBase::GetInstance().GetDanmakus(0, std::numeric_limits<std::int64_t>::max()).value();
    }
    bool running_ = true;
    std::vector<std::tuple<std::string, std::string, std::uint32_t>> shown_;
};

TEST_F(DanmakuCommandTest, ShowsAndStoresTheDanmaku)
{
    auto command = Make<BiliLiveCommandDanmu>();
    ASSERT_TRUE(Feed(*command, Danmaku({88, "弹幕君"}, 3, "大家好")));
    EXPECT_EQ(shown_, (std::vector<std::tuple<std::string, std::string, std::uint32_t>>{{"弹幕君", "大家好", 3}}));
    const auto rows = Stored();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].content, "大家好");
    EXPECT_EQ(rows[0].sender.GetUid(), 88u);
    EXPECT_EQ(rows[0].sender.GetUname(), "弹幕君");

    // Robot stopped: not shown, still stored. Sender uid 0: shown, not stored.
    running_ = false;
    ASSERT_TRUE(Feed(*command, Danmaku({89, "b"}, 0, "")));
    running_ = true;
    ASSERT_TRUE(Feed(*command, Danmaku({0, "游客"}, 0, "hi")));
    EXPECT_EQ(shown_.size(), 2u);
    EXPECT_EQ(std::get<0>(shown_[1]), "游客");
    EXPECT_EQ(Stored().size(), 2u);
}

TEST_F(DanmakuCommandTest, BlacklistedSenderLeavesNoTrace)
{
    Config::GetInstance().AddBlacklistUid(66);
    auto command = Make<BiliLiveCommandDanmu>();
    EXPECT_TRUE(Feed(*command, Danmaku({66, "黑"}, 0, "签到")));
    Config::GetInstance().RemoveBlacklistUid(66);
    EXPECT_TRUE(shown_.empty());
    EXPECT_TRUE(Stored().empty());
    EXPECT_TRUE(Spoken().empty());
}

TEST_F(DanmakuCommandTest, ReadErrorsNameTheFieldAndTheCode)
{
    const std::vector<std::pair<std::string, std::string>> cases = {
        {Danmaku({-5, "a"}, 0, "x"), "Failed to parse userId: NUMBER_OUT_OF_RANGE"},
        {Danmaku({5, 12}, 0, "x"), "Failed to parse userName: INCORRECT_TYPE"},
        {Danmaku(5, 0, "x"), "Failed to parse userId: INCORRECT_TYPE"},
        {Danmaku({5, "a"}, "3", "x"), "Failed to parse guardLevel: INCORRECT_TYPE"},
        {Danmaku({5, "a"}, 1, 7), "Failed to parse content: INCORRECT_TYPE"},
        {R"({"cmd":"DANMU_MSG","info":[[0],"x",[5,"a"]]})", "Failed to parse guardLevel: INDEX_OUT_OF_BOUNDS"},
    };
    auto command = Make<BiliLiveCommandDanmu>();
    for (const auto& [message, error] : cases) {
        LogCapture log;
        EXPECT_FALSE(Feed(*command, message)) << message;
        EXPECT_EQ(log.Count(LogLevel::Error, error), 1) << message << "\n" << log.Dump();
    }
    LogCapture log;
    EXPECT_FALSE(Feed(*command, R"({"cmd":"DANMU_MSG","info":[[0],"x"]})"));
    EXPECT_FALSE(Feed(*command, R"({"cmd":"DANMU_MSG"})"));
    EXPECT_EQ(log.Count(LogLevel::Error, ""), 0);
    EXPECT_TRUE(shown_.empty());
    EXPECT_TRUE(Stored().empty());
}

TEST_F(DanmakuCommandTest, AGuardLevelOutOfRangeIsRefusedButTheDanmakuGoesOn)
{
    auto command = Make<BiliLiveCommandDanmu>();
    ASSERT_TRUE(Feed(*command, Danmaku({5, "a"}, 3, "first")));
    ASSERT_TRUE(Feed(*command, Danmaku({5, "a"}, 9, "second")));
    EXPECT_TRUE(log_.Contains(LogLevel::Error, "Invalid guard level: 9"));
    ASSERT_EQ(shown_.size(), 2u);
    EXPECT_EQ(std::get<2>(shown_[1]), 0u);  // nothing of the first danmaku carried over
    EXPECT_EQ(command->GetUser().GetGuardLevel(), 0u);
}

TEST_F(DanmakuCommandTest, ARefusedMessageLeavesNothingOfThePreviousOne)
{
    auto command = Make<BiliLiveCommandDanmu>();
    ASSERT_TRUE(Feed(*command, Danmaku({5, "a"}, 2, "text")));
    EXPECT_FALSE(Feed(*command, Danmaku({6, 6}, 0, "other")));
    EXPECT_EQ(command->GetUser().GetUid(), 0u);
    EXPECT_EQ(command->GetUser().GetUname(), "");
    EXPECT_EQ(command->GetUser().GetGuardLevel(), 0u);
    EXPECT_EQ(command->GetText(), "");
}

class CapturedDanmaku : public DanmakuCommandTest, public ::testing::WithParamInterface<std::filesystem::path> {};

TEST_P(CapturedDanmaku, IsShownAndStored)
{
    const auto& file = GetParam();
    ASSERT_CAPTURED(file);
    auto command = Make<BiliLiveCommandDanmu>();
    const json message = json::parse(ReadFile(file));
    const std::string text = message["info"][1];
    ASSERT_TRUE(Feed(*command, message.dump()));
    ASSERT_EQ(shown_.size(), 1u);
    EXPECT_EQ(std::get<1>(shown_[0]), text);
    EXPECT_EQ(std::get<0>(shown_[0]), message["info"][2][1].get<std::string>());
    EXPECT_EQ(command->GetUser().GetUid(), message["info"][2][0].get<std::uint64_t>());
    EXPECT_EQ(Stored().size(), 1u);
}
INSTANTIATE_TEST_SUITE_P(Captured, CapturedDanmaku, ::testing::ValuesIn(SharedFixtures::Messages("DANMU_MSG")),
                         SharedFixtures::CaseName);
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(CapturedDanmaku);

// A flood of each kind of live message that writes a line, within one
// second (the clock stands still): every call site writes once, whatever
// the kind and wherever the line is written (the command, the sender's
// record, the history).
TEST_F(DanmakuCommandTest, AFloodOfEachKindOfMessageWritesOneLineASecondPerCallSite)
{
    using Factory = std::shared_ptr<BiliLiveCommandBase> (*)();
    const Factory danmaku = &New<BiliLiveCommandDanmu>;
    const Factory interact = &New<BiliLiveCommandInteractWord>;
    const Factory interactV2 = &New<BiliLiveCommandInteractWordV2>;
    const json overGuard = {{"uid", 8}, {"base", {{"name", "舰"}}}, {"guard", {{"level", 9}}}};
    const std::vector<std::pair<Factory, std::string>> cases = {
        {danmaku, Danmaku({5, "a"}, 9, "guard level above 3")},
        {danmaku, Danmaku({-5, "a"}, 0, "x")},
        {danmaku, Danmaku({5, "a"}, 1, 7)},
        {interact,
         json{{"cmd", "INTERACT_WORD"}, {"data", {{"msg_type", 1}, {"uid", 3}, {"uinfo", overGuard}}}}.dump()},
        {interact, R"({"cmd":"INTERACT_WORD","data":{"msg_type":1,"uid":3}})"},
        {interactV2, InteractV2(Base64(std::string("\x08\xFF\xFF", 3)))},
        {interactV2, InteractV2("")},
        {&New<BiliLiveCommandEntryEffect>, json{{"cmd", "ENTRY_EFFECT"}, {"data", {{"uinfo", overGuard}}}}.dump()},
        {&New<BiliLiveCommandSendGift>, R"({"cmd":"SEND_GIFT","data":{}})"},
        {&New<BiliLiveCommandGuardBuy>, R"({"cmd":"GUARD_BUY","data":{}})"},
        {&New<BiliLiveCommandSuperChat>, R"({"cmd":"SUPER_CHAT_MESSAGE","data":{}})"},
    };
    for (const auto& [make, message] : cases) {
        SCOPED_TRACE(message);
        LogCapture log;
        auto command = make();
        for (int i = 0; i < 300; ++i) Feed(*command, message);
        const auto sites = log.CountPerCallSite(LogLevel::Info);
        EXPECT_FALSE(sites.empty()) << "no line: the case floods nothing";
        for (const auto& [site, lines] : sites) EXPECT_EQ(lines, 1) << site << "\n" << log.Dump();
    }
}

class InteractionTest : public CommandTest {
protected:
    void SetUp() override
    {
        CommandTest::SetUp();
        Config& config = Config::GetInstance();
        config.SetCanThanksFocus(true);
        config.SetCanThanksShare(true);
        config.SetThanksFocusWord("感谢{}的关注");
        config.SetThanksShareWord("谢谢{0}分享~");
    }
    static std::string Interact(int msgType, std::uint64_t uid, const json& uinfo)
    {
        return json{{"cmd", "INTERACT_WORD"}, {"data", {{"msg_type", msgType}, {"uid", uid}, {"uinfo", uinfo}}}}.dump();
    }
    static json Uinfo(const std::string& name, int guard, int wealth)
    {
        return {{"base", {{"name", name}}}, {"guard", {{"level", guard}}}, {"wealth", {{"level", wealth}}}};
    }
    static Corvalen::InteractWordV2 Payload(int msgType, std::uint64_t uid, const std::string& name)
    {
        Corvalen::InteractWordV2 payload;
        payload.set_msg_type(static_cast<Corvalen::MsgType>(msgType));
        payload.set_uid(uid);
        payload.set_uname(name);
        return payload;
    }
};

TEST_F(InteractionTest, EnteringViewersAreWelcomedFollowsAndSharesThanked)
{
    auto command = Make<BiliLiveCommandInteractWord>();
    ASSERT_TRUE(Feed(*command, Interact(1, 31, Uinfo("进来", 3, 21))));
    ASSERT_TRUE(Feed(*command, Interact(2, 32, Uinfo("关注者", 0, 0))));
    ASSERT_TRUE(Feed(*command, Interact(3, 33, Uinfo("分享者", 0, 0))));
    ASSERT_TRUE(Feed(*command, Interact(2, 0, Uinfo("无名", 0, 0))));   // uid 0: ignored
    ASSERT_TRUE(Feed(*command, Interact(0, 34, Uinfo("未知", 0, 0))));  // no such kind
    EXPECT_TRUE(log_.Contains(LogLevel::Error, "megType: 0"));
    EXPECT_TRUE(log_.Contains(LogLevel::Debug, "感谢消息为空，跳过"));

    const auto welcomed = Welcomed();
    ASSERT_EQ(welcomed.size(), 1u);
    EXPECT_EQ(welcomed[0].GetUid(), 31u);
    EXPECT_EQ(welcomed[0].GetUname(), "进来");
    EXPECT_EQ(welcomed[0].GetGuardLevel(), 3u);
    EXPECT_EQ(welcomed[0].GetLevel(), 21u);
    EXPECT_EQ(Spoken(), (std::vector<Said>{{"感谢关注者的关注", 0}, {"谢谢分享者分享~", 0}}));
}

TEST_F(InteractionTest, ThanksTemplatesThatDoNotFitAreSkippedNotThrown)
{
    auto command = Make<BiliLiveCommandInteractWord>();
    for (const char* bad : {"感谢{}的关注{", "感谢{0}{1}", "{:>9}"}) {
        log_.Clear();
        Config::GetInstance().SetThanksFocusWord(bad);
        EXPECT_TRUE(Feed(*command, Interact(2, 32, Uinfo("甲", 0, 0))));
        EXPECT_TRUE(log_.Contains(LogLevel::Error, std::string("Invalid thanks template: ") + bad)) << bad;
    }
    Config::GetInstance().SetThanksShareWord("谢谢分享{{}}");
    ASSERT_TRUE(Feed(*command, Interact(3, 33, Uinfo("{0}", 0, 0))));
    EXPECT_EQ(Spoken(), (std::vector<Said>{{"谢谢分享{}", 0}}));
}

TEST_F(InteractionTest, PausedOrDisabledThanksSendNothing)
{
    auto command = Make<BiliLiveCommandInteractWord>();
    Config::GetInstance().SetCanThanksFocus(false);
    ASSERT_TRUE(Feed(*command, Interact(2, 32, Uinfo("甲", 0, 0))));
    EXPECT_TRUE(log_.Contains(LogLevel::Debug, "感谢消息为空，跳过"));
    Config::GetInstance().SetWelcomePaused(true);
    ASSERT_TRUE(Feed(*command, Interact(3, 33, Uinfo("乙", 0, 0))));
    EXPECT_TRUE(log_.Contains(LogLevel::Warning, "感谢消息被暂停，跳过: 谢谢乙分享~"));
    Config::GetInstance().AddBlacklistUid(31);
    ASSERT_TRUE(Feed(*command, Interact(1, 31, Uinfo("丙", 0, 0))));
    Config::GetInstance().RemoveBlacklistUid(31);
    EXPECT_TRUE(Spoken().empty());
    EXPECT_TRUE(Welcomed().empty());
}

TEST_F(InteractionTest, JsonReadErrors)
{
    const std::vector<std::pair<std::string, std::string>> cases = {
        {R"({"cmd":"INTERACT_WORD"})", "Failed to parse data from message"},
        {R"({"cmd":"INTERACT_WORD","data":{"msg_type":1,"uid":3}})", "Failed to parse uinfo from message"},
        {R"({"cmd":"INTERACT_WORD","data":{"uid":3,"uinfo":{}}})",
         "The JSON field referenced does not exist in this object."},
        {R"({"cmd":"INTERACT_WORD","data":{"msg_type":1,"uinfo":{}}})", "Failed to parse userId: NO_SUCH_FIELD"},
        {R"({"cmd":"INTERACT_WORD","data":{"msg_type":1,"uid":3,"uinfo":{"base":{"name":1}}}})",
         "Failed to parse userName: INCORRECT_TYPE"},
    };
    auto command = Make<BiliLiveCommandInteractWord>();
    for (const auto& [message, error] : cases) {
        LogCapture log;
        EXPECT_FALSE(Feed(*command, message));
        EXPECT_EQ(log.Count(LogLevel::Error, error), 1) << message << "\n" << log.Dump();
    }
    EXPECT_TRUE(Welcomed().empty());
}

TEST_F(InteractionTest, ProtobufPayloads)
{
    auto entering = Payload(1, 5'000'000'000ULL, "远方");
    entering.mutable_user_info()->mutable_guard()->set_level(3);
    entering.mutable_user_info()->mutable_wealth()->set_level(12);
    entering.mutable_user_info()->mutable_medal_info()->set_medal_level(0);
    entering.set_guard_level(1);  // never read: the level comes from user_info
    // Field numbers the schema does not declare are skipped.
    const std::string unknownFields = std::string("\xC8\x06\x07", 3) + std::string("\xD2\x06\x02hi", 5);
    auto command = Make<BiliLiveCommandInteractWordV2>();
    ASSERT_TRUE(Feed(*command, InteractV2(Base64(entering.SerializeAsString() + unknownFields))));
    auto follow = Payload(2, 77, "粉丝");
    follow.mutable_user_info()->mutable_guard();  // present, level 0
    // Padding and characters outside the alphabet are skipped.
    ASSERT_TRUE(Feed(*command, InteractV2(" " + Base64(follow.SerializeAsString()) + "\n==")));

    const auto welcomed = Welcomed();
    ASSERT_EQ(welcomed.size(), 1u);
    EXPECT_EQ(welcomed[0].GetUid(), 5'000'000'000ULL);
    EXPECT_EQ(welcomed[0].GetUname(), "远方");
    EXPECT_EQ(welcomed[0].GetGuardLevel(), 3u);
    EXPECT_EQ(welcomed[0].GetLevel(), 12u);
    EXPECT_EQ(welcomed[0].GetMedalLevel(), 0u);
    EXPECT_EQ(command->GetUser().GetGuardLevel(), 0u);  // nothing carried over from the first payload
    EXPECT_EQ(command->GetUser().GetLevel(), 0u);
    EXPECT_EQ(Spoken(), (std::vector<Said>{{"感谢粉丝的关注", 0}}));
}

TEST_F(InteractionTest, BrokenProtobufPayloads)
{
    auto badName = Payload(2, 77, "");
    badName.set_identities(std::string("\xFF\xFE", 2));  // raw bytes are fine
    std::string bytes = badName.SerializeAsString();
    bytes += std::string("\x12\x02\xC3\x28", 4);  // uname that is no UTF-8
    const std::vector<std::pair<std::string, std::string>> cases = {
        {R"({"cmd":"INTERACT_WORD_V2"})", "Failed to parse data from message"},
        {R"({"cmd":"INTERACT_WORD_V2","data":{"pb":5}})", "Failed to parse pb from message"},
        {InteractV2(Base64(std::string("\x08\xFF\xFF", 3))), "Protobuf 解析失败"},   // truncated varint
        {InteractV2(Base64(std::string("\x12\x09short", 7))), "Protobuf 解析失败"},  // length past the end
        {InteractV2(Base64(bytes)), "Protobuf 解析失败"},
    };
    auto command = Make<BiliLiveCommandInteractWordV2>();
    for (const auto& [message, error] : cases) {
        LogCapture log;
        EXPECT_FALSE(Feed(*command, message));
        EXPECT_EQ(log.Count(LogLevel::Error, error), 1) << message << "\n" << log.Dump();
    }
    // An empty payload is an empty message: unknown kind, uid 0, nothing done.
    LogCapture log;
    EXPECT_TRUE(Feed(*command, InteractV2("")));
    EXPECT_EQ(log.Count(LogLevel::Error, "\"megType Unknown\": megType Unknown"), 1);
    EXPECT_TRUE(Spoken().empty());
    EXPECT_TRUE(Welcomed().empty());
}

TEST_F(InteractionTest, EntryEffect)
{
    const json uinfo = {{"uid", 31382283},
                        {"base", {{"name", "WYCBat"}}},
                        {"medal", nullptr},
                        {"wealth", {{"level", 17}}},
                        {"guard", {{"level", 2}}}};
    auto command = Make<BiliLiveCommandEntryEffect>();
    ASSERT_TRUE(Feed(*command, json{{"cmd", "ENTRY_EFFECT"}, {"data", {{"uinfo", uinfo}}}}.dump()));
    json withMedal = uinfo;
    withMedal["medal"] = {{"level", 21}};
    withMedal["guard"] = nullptr;
    ASSERT_TRUE(Feed(*command, json{{"cmd", "ENTRY_EFFECT"}, {"data", {{"uinfo", withMedal}}}}.dump()));
    EXPECT_FALSE(Feed(*command, R"({"cmd":"ENTRY_EFFECT","data":{}})"));
    EXPECT_TRUE(log_.Contains(LogLevel::Error, "Failed to parse uinfo from message"));

    const auto welcomed = Welcomed();
    ASSERT_EQ(welcomed.size(), 2u);
    EXPECT_EQ(welcomed[0].GetUname(), "WYCBat");
    EXPECT_EQ(welcomed[0].GetLevel(), 17u);
    EXPECT_EQ(welcomed[0].GetGuardLevel(), 2u);
    EXPECT_EQ(welcomed[0].GetMedalLevel(), 0u);
    EXPECT_EQ(welcomed[1].GetMedalLevel(), 21u);
    EXPECT_EQ(welcomed[1].GetGuardLevel(), 0u);  // not carried over
    EXPECT_TRUE(log_.Contains(LogLevel::Debug, "User: " + welcomed[0].ToString() + "进入直播间"));
}

// Entering viewers are welcomed; the older INTERACT_WORD form without
// "uinfo" is refused.
class CapturedInteraction : public InteractionTest, public ::testing::WithParamInterface<std::filesystem::path> {};

TEST_P(CapturedInteraction, IsReadAndWelcomedWhenEntering)
{
    const auto& file = GetParam();
    ASSERT_CAPTURED(file);
    const json message = json::parse(ReadFile(file));
    const std::string cmd = message["cmd"];
    std::size_t entering = 0;
    if (cmd == "INTERACT_WORD") {
        auto command = Make<BiliLiveCommandInteractWord>();
        if (!message["data"].contains("uinfo")) {
            EXPECT_FALSE(Feed(*command, message.dump()));
            return;
        }
        ASSERT_TRUE(Feed(*command, message.dump()));
        EXPECT_EQ(command->GetUser().GetUid(), message["data"]["uid"].get<std::uint64_t>());
        EXPECT_EQ(command->GetUser().GetUname(), message["data"]["uinfo"]["base"]["name"].get<std::string>());
        if (message["data"]["msg_type"] == 1) ++entering;
    } else if (cmd == "INTERACT_WORD_V2") {
        auto command = Make<BiliLiveCommandInteractWordV2>();
        ASSERT_TRUE(Feed(*command, message.dump()));
        EXPECT_NE(command->GetUser().GetUid(), 0u);
        EXPECT_FALSE(command->GetUser().GetUname().empty());
        if (command->GetMsgType() == 1) ++entering;
    } else {
        auto command = Make<BiliLiveCommandEntryEffect>();
        ASSERT_TRUE(Feed(*command, message.dump()));
        ++entering;
    }
    EXPECT_EQ(Welcomed().size(), entering);
}
INSTANTIATE_TEST_SUITE_P(InteractWord, CapturedInteraction,
                         ::testing::ValuesIn(SharedFixtures::Messages("INTERACT_WORD")), SharedFixtures::CaseName);
INSTANTIATE_TEST_SUITE_P(InteractWordV2, CapturedInteraction,
                         ::testing::ValuesIn(SharedFixtures::Messages("INTERACT_WORD_V2")), SharedFixtures::CaseName);
INSTANTIATE_TEST_SUITE_P(EntryEffect, CapturedInteraction,
                         ::testing::ValuesIn(SharedFixtures::Messages("ENTRY_EFFECT")), SharedFixtures::CaseName);
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(CapturedInteraction);

// The room-state commands come in a robot run (one in a room of its own).
class RoomStateTest : public CommandTest {
protected:
    void SetUp() override
    {
        CommandTest::SetUp();
        run_ = std::make_shared<RobotRun>(roomId_);
        RobotHooks::SetCurrentRunHook([this] {
            std::lock_guard lock(runMutex_);
            return run_;
        });
    }
    void TearDown() override
    {
        RobotHooks::SetCurrentRunHook(nullptr);
        RobotHooks::SetRoomLivingHook(nullptr);
        CommandTest::TearDown();
    }
    // 停止, then 连接房间 in another room.
    void NextRun()
    {
        std::lock_guard lock(runMutex_);
        run_->End();
        run_ = std::make_shared<RobotRun>(roomId_ + 1);
    }

private:
    std::mutex runMutex_;
    std::shared_ptr<RobotRun> run_;
};

TEST_F(RoomStateTest, DrawsPauseAndResumeTheWelcomesWithTheirAnnouncements)
{
    Config& config = Config::GetInstance();
    const std::vector<std::pair<std::shared_ptr<BiliLiveCommandBase>, std::string>> commands = {
        {Make<BiliLiveCommandLive>(), "开播啦"},
        {Make<BiliLiveCommandAnchorLotStart>(), "天选之人抽奖开始"},
        {Make<BiliLiveCommandAnchorLotStart>(), "天选之人抽奖开始"},
        {Make<BiliLiveCommandRedPocketEnd>(), "红包抽奖结束"},
        {Make<BiliLiveCommandRedPocketStart>(), "红包雨开始"},
        {Make<BiliLiveCommandAnchorLotEnd>(), "天选之人抽奖结束"},
        {Make<BiliLiveCommandPreparing>(), "下播啦"},
    };
    std::vector<bool> paused;
    for (const auto& [command, description] : commands) {
        EXPECT_EQ(command->ToString(), description);
        ASSERT_TRUE(Feed(*command, R"({"cmd":"ANY","data":[1,2]})"));
        paused.push_back(config.IsWelcomePaused());
    }
    EXPECT_EQ(paused, (std::vector<bool>{false, true, true, false, true, false, false}));
    EXPECT_EQ(log_.Count(LogLevel::Info, "欢迎暂停状态变更: 正常 -> 暂停"), 2);
    EXPECT_EQ(Spoken(), (std::vector<Said>{{"天选抽奖开始，临时关闭欢迎信息。", 0},
                                           {"天选抽奖开始，临时关闭欢迎信息。", 0},
                                           {"红包抽奖结束，重新开启欢迎信息。", 0},
                                           {"红包抽奖开始，临时关闭欢迎信息。", 0},
                                           {"天选抽奖结束，重新开启欢迎信息。", 0},
                                           {"下播啦，大家拜拜", 0}}));
}

// A draw whose end never comes in its run (停止 during the lottery, then
// 连接房间 in another room): its pause ended with the run. The next run
// welcomes a viewer entering, also one welcomed (paused) a moment before
// 停止, whose once-a-minute cooldown belonged to the run that ended.
TEST_F(RoomStateTest, ADrawsWelcomePauseEndsWithItsRobotRun)
{
    Config& config = Config::GetInstance();
    RobotHooks::SetRoomLivingHook([] { return true; });
    std::vector<std::string> said;  // on this thread: Welcome is called here
    UserWelcomeManager welcome(
        config, {.recordEntry = [](const User&, std::uint64_t) { return true; },
                 .say = [&said](const std::string& text, std::optional<Clock::SteadyTime>) { said.push_back(text); }});
    const auto viewer = [](std::uint64_t uid, const std::string& name) {
        return User(uid, name, 0, 60, 0, 0, "", 60);  // above any level limit
    };

    ASSERT_TRUE(Feed(*Make<BiliLiveCommandAnchorLotStart>(), "{}"));
    welcome.Welcome(viewer(61, "甲"));
    EXPECT_TRUE(said.empty()) << said.front();

    NextRun();
    clock_.Advance(std::chrono::seconds(10));
    EXPECT_FALSE(config.IsWelcomePaused());
    welcome.Welcome(viewer(61, "甲"));
    welcome.Welcome(viewer(62, "乙"));
    ASSERT_EQ(said.size(), 2u) << log_.Dump();
    EXPECT_NE(said[0].find("甲"), std::string::npos) << said[0];
    EXPECT_NE(said[1].find("乙"), std::string::npos) << said[1];

    // The draw's end in the next run announces and changes nothing more.
    ASSERT_TRUE(Feed(*Make<BiliLiveCommandAnchorLotEnd>(), "{}"));
    EXPECT_EQ(log_.CountContaining(LogLevel::Info, "欢迎暂停状态变更"), 1) << log_.Dump();
    EXPECT_EQ(Spoken().back(), (Said{"天选抽奖结束，重新开启欢迎信息。", 0}));
}

}  // namespace
