// Keyword dispatch: which handlers a danmaku runs, the blind-box number
// parsers, and a failing handler.

#include "BlindBoxKeyword.h"
#include "Config.h"
#include "LogCapture.h"
#include "MessageDispatcher.h"

#include <gtest/gtest.h>

#include <mutex>
#include <set>

namespace {

class KeywordDispatchTest : public ::testing::Test {
protected:
    KeywordDispatchTest() : dispatcher(config)
    {
        config.SetOpenAIWakeWord("小C");
        for (const auto& [command, name] : kNames) {
            dispatcher.SetHandler(command, [this, name = name](const std::string&, const User&) {
                std::lock_guard lock(mutex);
                ran.insert(name);
            });
        }
    }

    std::set<std::string> Run(const std::string& text)
    {
        ran.clear();
        EXPECT_TRUE(dispatcher.Dispatch(text, User(7, "Amy", 0, 0, 0, 0, "", 0)));
        return ran;
    }

    static inline const std::vector<std::pair<KeywordCommand, std::string>> kNames{
        {KeywordCommand::DrawByLot, "draw"},      {KeywordCommand::SignIn, "signin"},
        {KeywordCommand::MonthBlindBox, "month"}, {KeywordCommand::DayBlindBox, "day"},
        {KeywordCommand::TodayBlindBox, "today"}, {KeywordCommand::ThisMonthBlindBox, "thismonth"},
        {KeywordCommand::OpenAI, "ai"},
    };

    Config config;
    MessageDispatcher dispatcher;
    std::mutex mutex;
    std::set<std::string> ran;
};

TEST_F(KeywordDispatchTest, EachTextRunsTheHandlersItMatches)
{
    const std::vector<std::pair<std::string, std::set<std::string>>> cases{
        {"抽签", {"draw"}},
        {" 抽签", {}},
        {"签到", {"signin"}},
        {"打卡", {"signin"}},
        {"1月盲盒", {"month"}},
        {"12月盲盒", {"month"}},
        {"0月盲盒", {}},
        {"09月盲盒", {}},
        {"13月盲盒", {}},
        {"7日盲盒", {"day"}},
        {"31日盲盒", {"day"}},
        {"32日盲盒", {}},
        {"09日盲盒", {}},
        {"ab日盲盒", {}},
        {"日盲盒", {}},
        {"月盲盒", {}},
        {"今日盲盒", {"today"}},
        {"本月盲盒", {"thismonth"}},
        {"小C 今天吃什么", {"ai"}},
        {"抽签小C", {"ai"}},
        {"hello", {}},
    };
    for (const auto& [text, expected] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(Run(text), expected);
    }
}

TEST_F(KeywordDispatchTest, TheWakeWordIsReadAtEveryDanmaku)
{
    EXPECT_EQ(Run("小D 在吗"), std::set<std::string>{});
    config.SetOpenAIWakeWord("小D");
    EXPECT_EQ(Run("小D 在吗"), std::set<std::string>{"ai"});
}

TEST(BlindBoxKeywordTest, OnlyDigitsMakeANumber)
{
    const std::vector<std::tuple<std::string, int, int>> cases{
        // text, day, month
        {"1日盲盒", 1, -1},   {"31日盲盒", 31, -1}, {"32日盲盒", -1, -1}, {"09日盲盒", -1, -1},
        {"ab日盲盒", -1, -1}, {"1a日盲盒", -1, -1}, {"+1日盲盒", -1, -1}, {" 1日盲盒", -1, -1},
        {"12月盲盒", -1, 12}, {"10月盲盒", -1, 10}, {"1月盲盒", -1, 1},   {"ab月盲盒", -1, -1},
        {"今日盲盒", -1, -1}, {"日盲盒", -1, -1},   {"", -1, -1},         {"1", -1, -1},
    };
    for (const auto& [text, day, month] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(ParseBlindBoxDay(text), day);
        EXPECT_EQ(ParseBlindBoxMonth(text), month);
    }
}

TEST_F(KeywordDispatchTest, AFailingHandlerIsLoggedAndTheOthersRun)
{
    dispatcher.SetHandler(KeywordCommand::DrawByLot,
                          [](const std::string&, const User&) { throw std::runtime_error("database is locked"); });
    config.SetOpenAIWakeWord("抽签");  // "抽签" now runs two handlers
    LogCapture log;
    EXPECT_EQ(Run("抽签"), std::set<std::string>{"ai"});
    EXPECT_EQ(log.CountContaining(LogLevel::Error, "database is locked"), 1) << log.Dump();
}

TEST(KeywordDispatchUnfilledTest, AnUnfilledHandlerIsSkipped)
{
    Config config;
    MessageDispatcher dispatcher(config);
    EXPECT_TRUE(dispatcher.Dispatch("抽签", User()));
}

}  // namespace
