#pragma once

// Where the commands' effects leave this layer: danmaku into the outgoing
// queue, entering viewers into the welcome service, danmaku text into the
// keyword dispatcher. Tests may redirect the queue and the welcomes through
// hooks to recorders of their own.

#include "User.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace CommandOutput {

// Queues one danmaku (replyMid: the uid of the viewer answered, 0 for none).
void Say(const std::string& text, std::uint64_t replyMid = 0);
// Queues several danmaku back to back, none of another caller of SayTogether
// between them.
void SayTogether(const std::vector<std::string>& lines);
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
void SetWelcomeHook(std::function<void(const User&)> hook);
// (sender, gift or box name, count, profit of a blind box or nothing).
using ThanksHook =
    std::function<void(const std::string&, const std::string&, std::uint32_t, std::optional<std::int64_t>)>;
void SetThanksHook(ThanksHook hook);

}  // namespace CommandOutput
