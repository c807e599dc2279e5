#include "UserWelcomeManager.h"

#include "Clock.h"
#include "Config.h"
#include "DataBase.h"
#include "LogThrottle.h"
#include "Logger.h"
#include "MessageDeque.h"
#include "RobotHooks.h"
#include "TemplateText.h"

#include <fmt/format.h>

UserWelcomeManager& UserWelcomeManager::GetInstance()
{
    static UserWelcomeManager* instance =
        new UserWelcomeManager(Config::GetInstance());  // lives until the process ends
    return *instance;
}

UserWelcomeManager::UserWelcomeManager(Config& config, Options options) : config_(config), options_(std::move(options))
{
    if (!options_.recordEntry) {
        options_.recordEntry = [](const User& user, std::uint64_t room) {
            return DataBase::GetInstance().AddEnterRoomUser(user, room);
        };
    }
    if (!options_.say) {
        options_.say = [](const std::string& text, std::optional<Clock::SteadyTime> enteredAt) {
            MessageDeque::GetInstance().AddMessage(text, 0, {}, enteredAt);
        };
    }
    welcomeThread_ = std::thread([this] { WelcomeThread(); });
    cleanupThread_ = std::thread([this] { CleanupThread(); });
    LOG_INFO("UserWelcomeManager started");
}

UserWelcomeManager::~UserWelcomeManager()
{
    if (!running_) return;
    {
        std::lock_guard lock(stopMutex_);
        running_ = false;
    }
    stopWake_.notify_all();
    queue_.Push(std::nullopt);
    queue_.Stop();
    if (welcomeThread_.joinable()) welcomeThread_.join();
    if (cleanupThread_.joinable()) cleanupThread_.join();
    LOG_INFO("UserWelcomeManager stop");
}

void UserWelcomeManager::Enqueue(const User& user)
{
    if (!running_) {
        LOG_THROTTLED(LogLevel::Warning, "UserWelcomeManager is not running, skipping welcome for: {}",
                      user.GetUname());
        return;
    }
    if (!config_.CanEntryNotice()) {
        LOG_THROTTLED(LogLevel::Warning, "Entry notice is disabled, skipping welcome for: {}", user.GetUname());
        return;
    }
    // The room is taken now: one handled after 停止 while the streamer types
    // another room into the main page still belongs to the room it came from.
    auto run = RobotHooks::CurrentRun();
    const std::uint64_t room = RoomOf(run.get());
    queue_.Push(Entry{user, Clock::Get().SteadyNow(), std::move(run), room});
}

void UserWelcomeManager::WelcomeThread()
{
    while (running_) {
        std::optional<Entry> entry;
        if (!queue_.Pop(entry)) {
            LOG_INFO("Welcome queue aborted, welcome thread exit");
            break;
        }
        if (!entry || !running_) {
            LOG_INFO("Welcome thread exit");
            break;
        }
        Welcome(entry->user, entry->enteredAt, std::move(entry->run), entry->room);
    }
    LOG_INFO("Welcome thread exited");
}

bool UserWelcomeManager::Cooldown::Holds(std::chrono::system_clock::time_point now, const RobotRun* entryRun) const
{
    return (run.get() == entryRun || (run && run->GoesOn())) && now - since <= kCooldown;
}

std::uint64_t UserWelcomeManager::RoomOf(const RobotRun* run) const
{
    return run ? run->RoomId() : config_.GetRoomId();
}

void UserWelcomeManager::Welcome(const User& user, std::optional<Clock::SteadyTime> enteredAt)
{
    auto run = RobotHooks::CurrentRun();
    const std::uint64_t room = RoomOf(run.get());
    Welcome(user, enteredAt, std::move(run), room);
}

void UserWelcomeManager::Welcome(const User& user, std::optional<Clock::SteadyTime> enteredAt,
                                 std::shared_ptr<const RobotRun> run, std::uint64_t room)
{
    // Cooldown, counted from when the viewer's record was made, within the
    // run the viewer entered in.
    {
        std::shared_lock lock(welcomeMutex_);
        const auto it = lastWelcome_.find(user.GetUid());
        if (it != lastWelcome_.end() && it->second.Holds(Clock::Get().Now(), run.get())) {
            LOG_DEBUG("用户 {} 在冷却期内，跳过欢迎", user.GetUname());
            return;
        }
    }
    {
        std::unique_lock lock(welcomeMutex_);
        lastWelcome_[user.GetUid()] = Cooldown{user.GetTimestamp(), run};
    }

    // Reaching either level limit is enough.
    if (user.GetLevel() < config_.GetWealthLevelLimit() && user.GetMedalLevel() < config_.GetMedalLevelLimit()) {
        LOG_THROTTLED(LogLevel::Info, "不达标: {}", user.ToString());
        return;
    }

    try {
        const auto text = ChooseText(user);
        if (!text) return;
        if (!options_.recordEntry(user, room))
            LOG_THROTTLED(LogLevel::Error, "Failed to add enter room user: {}", user.ToString());
        LOG_DEBUG("{}: {}", "message", *text);
        // A viewer who entered in a run that has ended since: recorded in
        // its room, but the welcome ended with it.
        if (run && !run->GoesOn()) {
            LOG_THROTTLED(LogLevel::Info, "A welcome of a robot run that ended is dropped: {}", user.GetUname());
            return;
        }

        const bool paused = config_.IsWelcomePaused();
        if (!paused && !text->empty() && RobotHooks::IsRoomLiving()) {
            options_.say(*text, enteredAt);
        } else if (paused) {
            LOG_THROTTLED(LogLevel::Warning, "欢迎消息被暂停，跳过: {}", *text);
        } else if (text->empty()) {
            LOG_THROTTLED(LogLevel::Warning, "欢迎消息为空，跳过");
        } else {
            LOG_THROTTLED(LogLevel::Warning, "直播间未开播，跳过欢迎消息: {}", *text);
        }
    } catch (const std::exception& e) {
        LOG_THROTTLED(LogLevel::Error, "{}", e.what());
    }
}

std::optional<std::string> UserWelcomeManager::ChooseText(const User& user)
{
    const std::uint64_t uid = user.GetUid();
    const std::string& name = user.GetUname();
    if (config_.IsPKing() && config_.CanComeAroundNotice() && config_.IsPKOpponentAudience(uid)) {
        return fmt::format("欢迎{}串门!", name);
    }
    if (std::string word = config_.GetWordByUid(uid); !word.empty()) return word;

    // Templates are settings (and settings can be downloaded): filled by
    // substitution, never run through a format engine.
    std::optional<std::string> text;
    std::string pattern;
    if (user.IsGuard()) {
        pattern = config_.GetRandomGuardEntryNoticeWord();
        text = RenderTemplate(pattern, {name, user.GetGuardLevelName()});
    } else {
        pattern = config_.GetRandomNormalEntryNoticeWord();
        text = RenderTemplate(pattern, {name});
    }
    if (!text) LOG_THROTTLED(LogLevel::Error, "Invalid welcome template, viewer {} not welcomed: {}", name, pattern);
    return text;
}

std::size_t UserWelcomeManager::Cleanup()
{
    const auto now = Clock::Get().Now();
    std::size_t removed = 0;
    std::unique_lock lock(welcomeMutex_);
    for (auto it = lastWelcome_.begin(); it != lastWelcome_.end();) {
        const Cooldown& cooldown = it->second;
        if (now - cooldown.since > kCleanupAge || (cooldown.run && !cooldown.run->GoesOn())) {
            it = lastWelcome_.erase(it);
            ++removed;
        } else {
            ++it;
        }
    }
    return removed;
}

void UserWelcomeManager::CleanupThread()
{
    while (running_) {
        const auto start = Clock::Get().SteadyNow();
        // Polled once a second so that a stop is seen at once.
        while (Clock::Get().SteadyNow() - start < kCleanupPeriod) {
            std::unique_lock lock(stopMutex_);
            if (stopWake_.wait_for(lock, std::chrono::seconds(1), [this] { return !running_; })) return;
        }
        LOG_INFO("UserWelcomeManager cleanup");
        const std::size_t removed = Cleanup();
        LOG_INFO("UserWelcomeManager cleanup complete. Removed: {}", removed);
    }
}
