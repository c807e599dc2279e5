// The sign-in ("签到", "打卡") and draw-by-lot ("抽签") keyword replies.

#include "BiliLiveCommandDanmu.h"

#include "Clock.h"
#include "CommandOutput.h"
#include "Config.h"
#include "DataBase.h"
#include "LocalCalendar.h"
#include "LogThrottle.h"
#include "Logger.h"

#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>

namespace {

// Sign-ins are read and handed to the writer under one lock, so a viewer who
// sends the word twice at once is counted once. Neither step waits for the
// database: the read finds the sign-ins not yet written, and the row waits
// in the writer's queue while another program holds the file.
std::mutex signInMutex;

}  // namespace

void BiliLiveCommandDanmu::HandleSignIn(const std::string& text, const User& user)
{
    Config& config = Config::GetInstance();
    if (!config.CanSignIn()) return;

    std::lock_guard lock(signInMutex);
    const auto record = DataBase::GetInstance().FindSignInUser(user);
    // A record that could not be read is not "never signed in": answering
    // would restart a long streak at 1.
    if (!record) return;

    const auto now = Clock::Get().Now();
    const auto last = std::chrono::system_clock::time_point(std::chrono::microseconds(record->lastSignInTimeStamp));
    const bool signedInToday =
        record->lastSignInTimeStamp != 0 && LocalCalendar::DateOf(now) == LocalCalendar::DateOf(last);
    if (signedInToday) {
        CommandOutput::Say(fmt::format("{}今天已经签到过,{}天", user.GetUname(), record->streakDays), 0);
        return;
    }
    const std::int32_t days = record->streakDays + 1;
    // Queued before the answer: the day told is the one stored. The row
    // learns whether the answer was sent, so that a quit that loses the row
    // says whether the viewer was told (an answer still queued was not).
    auto answered = std::make_shared<std::atomic<bool>>(false);
    if (!DataBase::GetInstance().UpsertSignInUser(user, days, answered)) {
        LOG_THROTTLED(LogLevel::Error, "Failed to add sign-in user: {}", user.ToString());
        return;
    }
    CommandOutput::Say(fmt::format("{}，签到天数:{}", user.GetUname(), days), 0,
                       [answered](bool sent) { answered->store(sent); });
}

void BiliLiveCommandDanmu::HandleDrawByLot(const std::string& text, const User& user)
{
    Config& config = Config::GetInstance();
    if (!config.CanDrawByLot()) return;

    const std::string word = config.GetRandomDrawByLotWord();
    if (word.empty()) {
        LOG_THROTTLED(LogLevel::Warning, "The draw-by-lot list is empty; no lot drawn for {}", user.GetUname());
        return;
    }
    // Queued together, so two viewers' results never interleave.
    CommandOutput::SayTogether({fmt::format("{} 你的抽签结果是:", user.GetUname()), word});
}
