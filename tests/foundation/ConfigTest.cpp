#include "Config.h"
#include "LogCapture.h"
#include "SettingsTestSupport.h"
#include "TextBound.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <cmath>
#include <functional>
#include <memory>
#include <thread>

using namespace std::chrono_literals;

namespace {

using ConfigTest = SettingsFixture;

TEST_F(ConfigTest, SettersSaveOnlyWhenTheValueChanges)
{
    struct Case {
        const char* name;
        std::function<void(Config&)> set;
        std::size_t uploads;
    };
    const std::vector<Case> cases = {
        {"flag unchanged", [](Config& c) { c.SetCanSignIn(true); }, 0},
        {"flag changed", [](Config& c) { c.SetCanSignIn(false); }, 1},
        {"number unchanged", [](Config& c) { c.SetThanksGiftTimeout(10); }, 0},
        {"number changed", [](Config& c) { c.SetGiftExpirationTime(0); }, 1},
        {"any wealth limit", [](Config& c) { c.SetWealthLevelLimit(3); }, 1},
        {"text unchanged", [](Config& c) { c.SetThanksFocusWord(""); }, 0},
        {"text changed", [](Config& c) { c.SetThanksShareWord("谢谢分享"); }, 1},
        {"ai enable", [](Config& c) { c.SetIsOpenAIEnable(true); }, 1},
        {"wake word unchanged", [](Config& c) { c.SetOpenAIWakeWord("小爱同学"); }, 0},
        {"special effects never", [](Config& c) { c.SetEnableGiftSpecialEffects(true); }, 0},
        {"display options never",
         [](Config& c) {
             c.SetSpecialEffectsBeTransparent(true);
             c.SetSpecialEffectsTipShow(false);
         },
         0},
        // The calls below always ask for a save; only a changed document is
        // written and sent.
        {"NaN speed twice",
         [](Config& c) {
             c.SetGiftScrollSpeed(NAN);
             c.SetGiftScrollSpeed(NAN);
         },
         1},
        {"blacklist add twice",
         [](Config& c) {
             c.AddBlacklistUid(5);
             c.AddBlacklistUid(5);
         },
         1},
        {"blacklist remove absent", [](Config& c) { EXPECT_TRUE(c.RemoveBlacklistUid(6)); }, 0},
        {"word by uid same text",
         [](Config& c) {
             c.AddWordByUid(0, "hi");
             c.AddWordByUid(0, "hi");
         },
         1},
        {"remove word absent", [](Config& c) { c.RemoveWordByUid(8); }, 0},
        {"anchor code unchanged", [](Config& c) { EXPECT_TRUE(c.SetLiveAnchorAuthorizationCode("")); }, 0},
        {"anchor code changed", [](Config& c) { EXPECT_TRUE(c.SetLiveAnchorAuthorizationCode("A")); }, 1},
        {"room id only typed", [](Config& c) { c.SetRoomId(3); }, 0},
        {"char limit unchanged", [](Config& c) { c.SetBilibiliDanmuMaxCharLimit(20); }, 0},
        {"char limit changed", [](Config& c) { c.SetBilibiliDanmuMaxCharLimit(30); }, 1},
    };
    for (const auto& test : cases) {
        const std::size_t before = Uploads();
        test.set(*config_);
        EXPECT_EQ(Uploads() - before, test.uploads) << test.name;
    }

    // The unsaved special-effects switch rides along with the next save.
    EXPECT_TRUE(config_->EnableGiftSpecialEffects());
    config_->SetCanPKNotice(true);
    const auto document = nlohmann::json::parse(LastUpload().second);
    EXPECT_EQ(document["enableGiftSpecialEffects"], true);
    EXPECT_EQ(document["canPKNotice"], true);
    EXPECT_EQ(document["uidEntryNoticeMap"], nlohmann::json({{"0", "hi"}}));
    EXPECT_EQ(config_->GetWordByUid(5), "");
}

// Refused edits, a text past its bound among them, change and save nothing.
TEST_F(ConfigTest, RefusalsWarnAndSaveNothing)
{
    ASSERT_EQ(config_->AddTimedDanmuku(5, {"one"}), 1);
    ASSERT_EQ(config_->AddTimedDanmuku(5, {"a", "b"}), 2);
    const std::size_t saved = Uploads();

    struct Case {
        std::function<bool(Config&)> call;  // the operation's result
        const char* warning;
    };
    std::vector<Case> cases = {
        {[](Config& c) { return c.AddTimedDanmuku(5, {}) != 0; }, "Content cannot be empty"},
        {[](Config& c) { return c.AddTimedDanmukuContent(1, ""); }, "TimedDanmuku content cannot be empty"},
        {[](Config& c) { return c.AddTimedDanmukuContent(99, "x"); }, "TimedDanmuku with id 99 not found"},
        {[](Config& c) { return c.UpdateTimedDanmukuContent(1, 0, ""); }, "TimedDanmuku content cannot be empty"},
        {[](Config& c) { return c.UpdateTimedDanmukuContent(99, 0, "x"); }, "TimedDanmuku with id 99 not found"},
        {[](Config& c) { return c.UpdateTimedDanmukuContent(1, 1, "x"); }, "TimedDanmuku content index 1 out of range"},
        {[](Config& c) { return c.RemoveTimedDanmukuContent(99, 0); }, "TimedDanmuku with id 99 not found"},
        {[](Config& c) { return c.RemoveTimedDanmukuContent(1, 5); }, "TimedDanmuku must contain at least one content"},
        {[](Config& c) { return c.RemoveTimedDanmukuContent(2, 2); }, "TimedDanmuku content index 2 out of range"},
        {[](Config& c) { return c.UpdateTimedDanmukuMinutes(1, 0); }, "Invalid minutes 0"},
        {[](Config& c) { return c.UpdateTimedDanmukuMinutes(99, 3); }, "TimedDanmuku with id 99 not found"},
        {[](Config& c) { return c.RemoveTimedDanmuku(99); }, "TimedDanmuku with id 99 not found"},
        {[](Config& c) {
             c.SetOpenAIWakeWord("");
             return c.GetOpenAIWakeWord() != "小爱同学";
         },
         "OpenAI Wake Word cannot be empty"},
        {[](Config& c) {
             c.SetOpenAISystemPrompt("");
             return c.GetOpenAISystemPrompt() != "You are a helpful assistant.";
         },
         "OpenAI System Prompt cannot be empty"},
        {[](Config& c) {
             c.AddWordByUid(5, "");
             return !c.GetUidEntryNoticeWords().empty();
         },
         "Entry notice word cannot be empty"},
        {[](Config& c) { return !c.GetWordByUid(0).empty(); }, "UID cannot be negative"},
    };
    // A text one byte past the bound of a settings text, in every text edit.
    const std::string tooLong(TextBound::kMaxSettingText + 1, 't');
    const std::vector<std::function<bool(Config&)>> longTexts = {
        [&](Config& c) { return c.SetThanksShareWord(tooLong) || c.GetThanksShareWord() == tooLong; },
        [&](Config& c) { return c.SetThanksFocusWord(tooLong) || c.GetThanksFocusWord() == tooLong; },
        [&](Config& c) { return c.SetOpenAIWakeWord(tooLong) || c.GetOpenAIWakeWord() == tooLong; },
        [&](Config& c) { return c.SetOpenAISystemPrompt(tooLong) || c.GetOpenAISystemPrompt() == tooLong; },
        [&](Config& c) { return c.AddWordByUid(5, tooLong) || !c.GetUidEntryNoticeWords().empty(); },
        [&](Config& c) { return c.SetLiveAnchorAuthorizationCode(tooLong); },
        [&](Config& c) {
            return c.AddTimedDanmuku(5, {"fits", tooLong}) != 0;
        },
        [&](Config& c) { return c.AddTimedDanmukuContent(1, tooLong); },
        [&](Config& c) { return c.UpdateTimedDanmukuContent(1, 0, tooLong); },
    };
    for (const auto& edit : longTexts)
        cases.push_back({edit, "A settings text of 4097 bytes is refused: at most 4096 bytes are kept"});
    for (const auto& test : cases) {
        LogCapture log;
        EXPECT_FALSE(test.call(*config_)) << test.warning;
        EXPECT_EQ(log.Count(LogLevel::Warning, test.warning), 1) << log.Dump();
        EXPECT_EQ(log.Lines().size(), 1u) << log.Dump();
    }
    EXPECT_EQ(Uploads(), saved);
    EXPECT_EQ(config_->GetTimedDanmuku(1)->content, std::vector<std::string>{"one"});
    EXPECT_EQ(config_->GetTimedDanmuku(2)->content, (std::vector<std::string>{"a", "b"}));
}

TEST_F(ConfigTest, TimedDanmakuIdsAreNeverReused)
{
    EXPECT_EQ(config_->AddTimedDanmuku(5, {"a"}), 1);
    EXPECT_EQ(config_->AddTimedDanmuku(0, {"b"}), 2);  // a period of 0 is stored as given
    EXPECT_TRUE(config_->RemoveTimedDanmuku(2));
    EXPECT_EQ(config_->AddTimedDanmuku(7, {"c"}), 3);
    EXPECT_FALSE(config_->GetTimedDanmuku(2));

    EXPECT_TRUE(config_->AddTimedDanmukuContent(1, "a2"));
    EXPECT_TRUE(config_->UpdateTimedDanmukuContent(1, 0, "a1"));
    EXPECT_TRUE(config_->UpdateTimedDanmukuMinutes(1, 5));  // unchanged: nothing to save
    EXPECT_TRUE(config_->RemoveTimedDanmukuContent(1, 0));
    const auto entry = config_->GetTimedDanmuku(1);
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->minutes, 5u);
    EXPECT_EQ(entry->content, std::vector<std::string>{"a2"});
    EXPECT_EQ(Uploads(), 7u);
    EXPECT_TRUE(rearms_.empty());  // the store never touches the timers
}

TEST_F(ConfigTest, RandomPickers)
{
    // An empty draw-by-lot list gives an empty text instead of failing.
    EXPECT_EQ(config_->GetRandomDrawByLotWord(), "");
    EXPECT_EQ(config_->GetRandomNormalEntryNoticeWord(), "欢迎{0}，最喜欢你捏");
    EXPECT_EQ(config_->GetRandomGuardEntryNoticeWord(), "{1}{0}来给主播打call啦");

    {
        auto guard = config_->LockExclusive();
        config_->GetDrawByLotWords() = {"大吉", "小吉", "凶"};
        config_->GetNormalEntryNoticeWords() = {"only"};
        config_->GetGuardEntryNoticeWords() = {"g"};
    }
    std::set<std::string> drawn;
    for (int i = 0; i < 200; ++i) drawn.insert(config_->GetRandomDrawByLotWord());
    EXPECT_EQ(drawn, (std::set<std::string>{"大吉", "小吉", "凶"}));
    EXPECT_EQ(config_->GetRandomNormalEntryNoticeWord(), "only");
    EXPECT_EQ(config_->GetRandomGuardEntryNoticeWord(), "g");
}

// A pause set in a robot run is over for every reader once that run ends;
// the next run's pause starts anew, and the draw end of an ended run ends
// nothing.
TEST_F(ConfigTest, AWelcomePauseOfARobotRunEndsWithIt)
{
    struct Run : RunScope {
        std::atomic<bool> goesOn{true};
        bool GoesOn() const override { return goesOn; }
    };
    LogCapture log;
    auto first = std::make_shared<Run>();
    auto second = std::make_shared<Run>();
    EXPECT_FALSE(config_->SetWelcomePaused(true, nullptr));
    EXPECT_TRUE(config_->SetWelcomePaused(true, first));
    EXPECT_TRUE(config_->IsWelcomePaused());
    first->goesOn = false;  // 停止, with no draw end
    clock_.Advance(1000s);
    EXPECT_TRUE(config_->SetWelcomePaused(true, second));  // not read in between
    EXPECT_EQ(log.Count(LogLevel::Info, "欢迎暂停状态变更: 正常 -> 暂停"), 2) << log.Dump();
    clock_.Advance(1000s);
    EXPECT_TRUE(config_->IsWelcomePaused());  // its own 1500 s
    EXPECT_FALSE(config_->SetWelcomePaused(false, first));
    EXPECT_TRUE(config_->IsWelcomePaused());
    second->goesOn = false;
    EXPECT_FALSE(config_->IsWelcomePaused());
    EXPECT_FALSE(config_->SetWelcomePaused(true, second));
    EXPECT_FALSE(config_->IsWelcomePaused());
    EXPECT_EQ(log.Count(LogLevel::Info, "欢迎暂停所属的机器人运行已结束，自动恢复"), 2) << log.Dump();
    EXPECT_EQ(Uploads(), 0u);
}

TEST_F(ConfigTest, WelcomePauseEndsByItselfAfter1500Seconds)
{
    LogCapture log;
    EXPECT_FALSE(config_->IsWelcomePaused());
    config_->SetWelcomePaused(true);
    EXPECT_TRUE(log.Contains(LogLevel::Info, "欢迎暂停状态变更: 正常 -> 暂停")) << log.Dump();

    clock_.Advance(1000s);
    config_->SetWelcomePaused(true);  // a second pause keeps the first start
    clock_.Advance(500s);
    EXPECT_TRUE(config_->IsWelcomePaused());  // exactly 1500 s: still paused
    clock_.Advance(1s);
    EXPECT_FALSE(config_->IsWelcomePaused());
    EXPECT_FALSE(config_->IsWelcomePaused());
    EXPECT_EQ(log.Count(LogLevel::Warning, "欢迎暂停已超时 1500 秒，自动恢复"), 1) << log.Dump();
    EXPECT_EQ(log.CountContaining(LogLevel::Info, "欢迎暂停状态变更"), 1);

    config_->SetWelcomePaused(true);
    config_->SetWelcomePaused(false);
    EXPECT_TRUE(log.Contains(LogLevel::Info, "欢迎暂停状态变更: 暂停 -> 正常"));
    EXPECT_FALSE(config_->IsWelcomePaused());
    EXPECT_EQ(Uploads(), 0u);
}

TEST_F(ConfigTest, PkStateIsRunTimeOnly)
{
    config_->SetIsPKing(true);
    config_->SetPKOpponentAudienceUids({1, 2});
    EXPECT_TRUE(config_->IsPKing());
    EXPECT_TRUE(config_->IsPKOpponentAudience(2));
    EXPECT_FALSE(config_->IsPKOpponentAudience(3));
    config_->ClearPKOpponentAudienceUids();
    EXPECT_FALSE(config_->IsPKOpponentAudience(2));
    EXPECT_EQ(Uploads(), 0u);
}

// The settings thread alone applies and saves the document: in a test
// build a save or an apply from another thread stops the run, naming where
// it was called from. Another thread posts its edit instead.
TEST_F(ConfigTest, SavesAndAppliesOffTheSettingsThreadStopATestRun)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Each saving entry names the line that called it, here: a setter, a
    // text, a list edit, a forwarded value, the chosen room, a code asked
    // for, and the waits that run the posted steps.
    const std::vector<std::pair<const char*, std::function<void(Config&)>>> calls = {
        {"flag", [](Config& c) { c.SetCanThanksGift(!c.CanThanksGift()); }},
        {"text", [](Config& c) { c.SetThanksFocusWord("off the thread"); }},
        {"list", [](Config& c) { c.AddBlacklistUid(77); }},
        {"timed", [](Config& c) { c.RemoveTimedDanmuku(1); }},
        {"forwarded", [](Config& c) { c.SetRoomId(5151); }},
        {"chosen", [](Config& c) { c.MarkRoomIdChosen(); }},
        {"code", [](Config& c) { c.FreshRobotAuthorizationCodeInBackground(nullptr); }},
        {"steps", [](Config& c) { c.RunPostedSteps(); }},
        {"uploads", [](Config& c) { c.WaitForUploads(std::chrono::milliseconds(0)); }},
        {"registrations", [](Config& c) { c.WaitForCodeRegistration(std::chrono::milliseconds(0)); }},
    };
    for (const auto& [name, call] : calls) {
        SCOPED_TRACE(name);
        EXPECT_DEATH(std::thread([this, &call] { call(*config_); }).join(),
                     "runs off the settings thread.*ConfigTest.cpp");
    }
    EXPECT_DEATH(std::thread([this] { config_->LoadFromJson(nlohmann::json::object()); }).join(),
                 "Config::Apply runs off the settings thread.*ConfigTest.cpp");

    const bool before = config_->CanThanksGift();
    const std::size_t uploads = Uploads();
    std::thread([this, before] { config_->Post([this, before] { config_->SetCanThanksGift(!before); }); }).join();
    EXPECT_EQ(config_->CanThanksGift(), before);
    config_->RunPostedSteps();
    EXPECT_EQ(config_->CanThanksGift(), !before);
    EXPECT_EQ(Uploads(), uploads + 1);
}

}  // namespace
