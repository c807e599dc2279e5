#include "CommandOutput.h"

#include "Hook.h"
#include "MessageDeque.h"
#include "MessageDispatcher.h"
#include "UserWelcomeManager.h"

#include <atomic>
#include <mutex>

namespace CommandOutput {
namespace {

Hook<void(const std::string&, std::uint64_t)> sayHook;
Hook<void(const User&)> welcomeHook;
Hook<void(const std::string&, const std::string&, std::uint32_t, std::optional<std::int64_t>)> thanksHook;
// Held across the lines of one SayTogether.
std::mutex togetherMutex;
std::atomic<MessageDeque*> queueOfTest{nullptr};

MessageDeque& Queue()
{
    MessageDeque* const queue = queueOfTest.load();
    return queue ? *queue : MessageDeque::GetInstance();
}

}  // namespace

void Say(const std::string& text, std::uint64_t replyMid, MessageDeque::Ended ended,
         std::optional<Clock::SteadyTime> waitingSince)
{
    if (sayHook.Call(text, replyMid)) {
        if (ended) ended(true);
        return;
    }
    Queue().AddMessage(text, replyMid, std::move(ended), waitingSince);
}

void SayTogether(const std::vector<std::string>& lines, std::optional<Clock::SteadyTime> waitingSince)
{
    std::lock_guard lock(togetherMutex);
    for (const auto& line : lines) Say(line, 0, {}, waitingSince);
}

void ThankGift(const std::string& sender, const std::string& gift, std::uint32_t count)
{
    if (thanksHook.Call(sender, gift, count, std::nullopt)) return;
    Queue().AddGiftMessage(sender, gift, count);
}

void ThankBlindBox(const std::string& sender, const std::string& box, std::uint32_t count, std::int64_t profit)
{
    if (thanksHook.Call(sender, box, count, profit)) return;
    Queue().AddBlindBoxMessage(sender, box, count, profit);
}

void Welcome(const User& user)
{
    if (welcomeHook.Call(user)) return;
    UserWelcomeManager::GetInstance().Enqueue(user);
}

void Dispatch(const std::string& text, const User& user) { MessageDispatcher::GetInstance().Dispatch(text, user); }

void SetSayHook(std::function<void(const std::string&, std::uint64_t)> hook) { sayHook.Set(std::move(hook)); }

void SetQueue(MessageDeque* queue) { queueOfTest.store(queue); }

void SetWelcomeHook(std::function<void(const User&)> hook) { welcomeHook.Set(std::move(hook)); }

void SetThanksHook(ThanksHook hook) { thanksHook.Set(std::move(hook)); }

}  // namespace CommandOutput
