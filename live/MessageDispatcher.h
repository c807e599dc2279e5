#pragma once

// Runs the keyword commands of viewers' danmaku. The table of matchers is
// fixed (draw-by-lot, sign-in, month / day / today / this-month blind-box
// statistics, the AI wake word); the handlers belong to the command layer,
// which fills them with SetHandler at start-up. Dispatch matches the text on
// the calling thread, runs every handler whose matcher accepts it (two or
// more in parallel) and returns when all have returned; a handler that
// throws is logged and the others go on.

#include "MessageMatcher.h"

#include "User.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <shared_mutex>
#include <string>
#include <vector>

class Config;

// The rows of the keyword table, in table order.
enum class KeywordCommand : std::size_t {
    DrawByLot,          // "抽签"
    SignIn,             // "签到", "打卡"
    MonthBlindBox,      // "<1-12>月盲盒"
    DayBlindBox,        // "<1-31>日盲盒"
    TodayBlindBox,      // "今日盲盒"
    ThisMonthBlindBox,  // "本月盲盒"
    OpenAI,             // any text holding the AI wake word
};

using KeywordHandler = std::function<void(const std::string& text, const User& sender)>;

// One keyword command: its matcher and its handler (empty until filled).
struct MessageHandler {
    std::unique_ptr<MessageMatcher> matcher;
    KeywordHandler handler;
};

class MessageDispatcher {
public:
    static MessageDispatcher& GetInstance();
    // The program uses GetInstance(); tests make dispatchers of their own.
    // The wake word is read from `config` at every match.
    explicit MessageDispatcher(Config& config);

    // Fills (or replaces) the handler of one row; callable at any time.
    void SetHandler(KeywordCommand command, KeywordHandler handler);

    // Always true. Called from several worker-pool threads at once.
    bool Dispatch(const std::string& text, const User& user);

private:
    static std::vector<MessageHandler> MakeHandlers(Config& config);

    mutable std::shared_mutex mutex_;  // guards the handlers, not the matchers
    std::vector<MessageHandler> handlers_;
};
