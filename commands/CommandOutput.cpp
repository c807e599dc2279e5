#include "CommandOutput.h"

#include "MessageDeque.h"
#include "MessageDispatcher.h"
#include "UserWelcomeManager.h"

#include <mutex>
#include <shared_mutex>

namespace CommandOutput {
namespace {

std::shared_mutex recorderMutex;
std::function<void(const std::string&, std::uint64_t)> sayRecorder;
std::function<void(const User&)> welcomeRecorder;
ThanksRecorder thanksRecorder;
// Held across the lines of one SayTogether.
std::mutex togetherMutex;

}  // namespace

void Say(const std::string& text, std::uint64_t replyMid)
{
    std::function<void(const std::string&, std::uint64_t)> recorder;
    {
        std::shared_lock lock(recorderMutex);
        recorder = sayRecorder;
    }
    if (recorder) {
        recorder(text, replyMid);
        return;
    }
    MessageDeque::GetInstance().AddMessage(text, replyMid);
}

void SayTogether(const std::vector<std::string>& lines)
{
    std::lock_guard lock(togetherMutex);
    for (const auto& line : lines) Say(line, 0);
}

void ThankGift(const std::string& sender, const std::string& gift, std::uint32_t count)
{
    ThanksRecorder recorder;
    {
        std::shared_lock lock(recorderMutex);
        recorder = thanksRecorder;
    }
    if (recorder) {
        recorder(sender, gift, count, std::nullopt);
        return;
    }
    MessageDeque::GetInstance().AddGiftMessage(sender, gift, count);
}

void ThankBlindBox(const std::string& sender, const std::string& box, std::uint32_t count, std::int64_t profit)
{
    ThanksRecorder recorder;
    {
        std::shared_lock lock(recorderMutex);
        recorder = thanksRecorder;
    }
    if (recorder) {
        recorder(sender, box, count, profit);
        return;
    }
    MessageDeque::GetInstance().AddBlindBoxMessage(sender, box, count, profit);
}

void Welcome(const User& user)
{
    std::function<void(const User&)> recorder;
    {
        std::shared_lock lock(recorderMutex);
        recorder = welcomeRecorder;
    }
    if (recorder) {
        recorder(user);
        return;
    }
    UserWelcomeManager::GetInstance().Enqueue(user);
}

void Dispatch(const std::string& text, const User& user)
{
    MessageDispatcher::GetInstance().Dispatch(text, user);
}

void SetSayRecorder(std::function<void(const std::string&, std::uint64_t)> recorder)
{
    std::unique_lock lock(recorderMutex);
    sayRecorder = std::move(recorder);
}

void SetWelcomeRecorder(std::function<void(const User&)> recorder)
{
    std::unique_lock lock(recorderMutex);
    welcomeRecorder = std::move(recorder);
}

void SetThanksRecorder(ThanksRecorder recorder)
{
    std::unique_lock lock(recorderMutex);
    thanksRecorder = std::move(recorder);
}

}  // namespace CommandOutput
