#pragma once

// Where the commands' effects leave this layer: danmaku into the outgoing
// queue, entering viewers into the welcome service, danmaku text into the
// keyword dispatcher. Tests may redirect the queue and the welcomes through
// hooks to recorders of their own, or to an outgoing queue of their own.

#include "MessageDeque.h"
#include "User.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace CommandOutput {

// Queues one danmaku (replyMid: the uid of the viewer answered, 0 for none).
// `ended` is told once how it left the outgoing queue, and its age bound
// counts from `waitingSince` when given (MessageDeque::AddMessage); a say
// hook stands in for the queue and its sender, so a text it takes counts as
// sent.
void Say(const std::string& text, std::uint64_t replyMid = 0, MessageDeque::Ended ended = {},
         std::optional<Clock::SteadyTime> waitingSince = std::nullopt);
// Queues several danmaku back to back, none of another caller of SayTogether
// between them; `waitingSince` as for Say.
void SayTogether(const std::vector<std::string>& lines, std::optional<Clock::SteadyTime> waitingSince = std::nullopt);
// Adds to the outgoing queue's grouped thanks of one sender: `count` pieces
// of a gift, or of what came out of a blind box with the profit (thousandths
// of a yuan, negative for a loss).
void ThankGift(const std::string& sender, const std::string& gift, std::uint32_t count);
void ThankBlindBox(const std::string& sender, const std::string& box, std::uint32_t count, std::int64_t profit);
// Hands a copy of an entering viewer to the welcome service.
void Welcome(const User& user);
// Offers a danmaku to the keyword commands; returns when all have run.
void Dispatch(const std::string& text, const User& user);

// Redirection for tests; an empty function restores the real target.
void SetSayHook(std::function<void(const std::string&, std::uint64_t)> hook);
// The outgoing queue used when no hook takes a danmaku or a thanks; nullptr
// restores the program's. Set while no command runs; not owned.
void SetQueue(MessageDeque* queue);
void SetWelcomeHook(std::function<void(const User&)> hook);
// (sender, gift or box name, count, profit of a blind box or nothing).
using ThanksHook =
    std::function<void(const std::string&, const std::string&, std::uint32_t, std::optional<std::int64_t>)>;
void SetThanksHook(ThanksHook hook);

}  // namespace CommandOutput
