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
    // answer has left the outgoing queue, or a pause after its question
    // brought no answer out: the first pause, doubled for each round of
    // questions in a row that brought none, at most the longest, and the
    // first again once an answer left.
    static constexpr std::size_t kOpenAIQuestionsAtOnce = 3;
    static constexpr std::chrono::seconds kOpenAIPauseAfterFailure{10};
    static constexpr std::chrono::seconds kOpenAILongestPauseAfterFailure{160};
    // The chat answer for viewer `viewerUid`, whose danmaku came at
    // `askedAt`; on the thread the answer came on. Queues the answer, whose
    // `ended` the outgoing queue tells; without an answer `ended` is told
    // false at once.
    static void OnOpenAIReply(const std::optional<CommandSinks::ChatReply>& reply, std::uint64_t viewerUid,
                              Clock::SteadyTime askedAt, MessageDeque::Ended ended);

protected:
    const User& Viewer() const override { return user_; }
    void ExecuteForViewer() override;

private:
    User user_;
    std::string text_;
};
