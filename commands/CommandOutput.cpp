#include "CommandOutput.h"

#include "InstalledFunction.h"
#include "MessageDeque.h"
#include "MessageDispatcher.h"
#include "UserWelcomeManager.h"

#include <mutex>

namespace CommandOutput {
namespace {

InstalledFunction<void(const std::string&, std::uint64_t)> sayRecorder;
InstalledFunction<void(const User&)> welcomeRecorder;
InstalledFunction<void(const std::string&, const std::string&, std::uint32_t, std::optional<std::int64_t>)>
    thanksRecorder;
// Held across the lines of one SayTogether.
std::mutex togetherMutex;

}  // namespace

void Say(const std::string& text, std::uint64_t replyMid)
{
    if (sayRecorder.Call(text, replyMid)) return;
    MessageDeque::GetInstance().AddMessage(text, replyMid);
}

void SayTogether(const std::vector<std::string>& lines)
{
    std::lock_guard lock(togetherMutex);
    for (const auto& line : lines) Say(line, 0);
}

void ThankGift(const std::string& sender, const std::string& gift, std::uint32_t count)
{
    if (thanksRecorder.Call(sender, gift, count, std::nullopt)) return;
    MessageDeque::GetInstance().AddGiftMessage(sender, gift, count);
}

void ThankBlindBox(const std::string& sender, const std::string& box, std::uint32_t count, std::int64_t profit)
{
    if (thanksRecorder.Call(sender, box, count, profit)) return;
    MessageDeque::GetInstance().AddBlindBoxMessage(sender, box, count, profit);
}

void Welcome(const User& user)
{
    if (welcomeRecorder.Call(user)) return;
    UserWelcomeManager::GetInstance().Enqueue(user);
}

void Dispatch(const std::string& text, const User& user)
{
    MessageDispatcher::GetInstance().Dispatch(text, user);
}

void SetSayRecorder(std::function<void(const std::string&, std::uint64_t)> recorder)
{
    sayRecorder.Install(std::move(recorder));
}

void SetWelcomeRecorder(std::function<void(const User&)> recorder) { welcomeRecorder.Install(std::move(recorder)); }

void SetThanksRecorder(ThanksRecorder recorder) { thanksRecorder.Install(std::move(recorder)); }

}  // namespace CommandOutput
