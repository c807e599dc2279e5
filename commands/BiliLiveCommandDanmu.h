#pragma once

// "DANMU_MSG": one viewer's danmaku. Shown in the window's live list while the
// robot runs, offered to the viewer keyword commands and recorded in the
// history database. The keyword commands are the static handlers below,
// registered with the MessageDispatcher by RegisterLiveCommands().

#include "BiliLiveViewerCommand.h"
#include "Clock.h"
#include "CommandSinks.h"
#include "MessageDeque.h"
#include "User.h"

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>

class BiliLiveCommandDanmu final : public BiliLiveViewerCommand {
public:
    std::string ToString() const override;
    bool Parse(const simdjson::dom::element& root) override;
    LiveCommand GetCommandType() const override { return LiveCommand::Danmu; }

    const User& GetUser() const { return user_; }
    const std::string& GetText() const { return text_; }

    // Keyword handlers: (danmaku text, sender). They run on the dispatcher's
    // threads, several at once.
    static void HandleSignIn(const std::string& text, const User& user);
    static void HandleDrawByLot(const std::string& text, const User& user);
    static void HandleTodayBlindBox(const std::string& text, const User& user);
    static void HandleThisMonthBlindBox(const std::string& text, const User& user);
    static void HandleMonthBlindBox(const std::string& text, const User& user);
    static void HandleDayBlindBox(const std::string& text, const User& user);
    static void HandleOpenAI(const std::string& text, const User& user);
    // Questions out at once, one per viewer; a place comes back once the
    // answer has been sent, or a pause after its question brought no answer
    // out: the first pause for an answer the queue dropped; for a question
    // the maker gave no answer to, the first pause, doubled for each round
    // of questions in a row that got none, at most the longest, and the
    // first again once the maker gave an answer.
    static constexpr std::size_t kOpenAIQuestionsAtOnce = 3;
    static constexpr std::chrono::seconds kOpenAIPauseAfterFailure{10};
    static constexpr std::chrono::seconds kOpenAILongestPauseAfterFailure{160};
    // How a question ended: the maker gave no answer (no reply, a refusal,
    // an unreadable one), or its answer left the outgoing queue, sent or
    // dropped there (too old, its robot run ended at 停止, ...).
    enum class OpenAIAnswerEnd { NoAnswer, Sent, Dropped };
    using OpenAIAnswerEnded = std::function<void(OpenAIAnswerEnd)>;
    // The chat answer for viewer `viewerUid`, whose danmaku came at
    // `askedAt`; on the thread the answer came on. An answer given counts
    // for the maker at once, whatever becomes of it: it ends the maker's
    // failing. Queues the answer, whose end `ended` is told once the
    // outgoing queue tells it; without an answer `ended` is told at once.
    static void OnOpenAIReply(const std::optional<CommandSinks::ChatReply>& reply, std::uint64_t viewerUid,
                              Clock::SteadyTime askedAt, OpenAIAnswerEnded ended);

protected:
    const User& Viewer() const override { return user_; }
    void ExecuteForViewer() override;

private:
    User user_;
    std::string text_;
};
