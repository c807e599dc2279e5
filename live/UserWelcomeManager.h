#pragma once

// Greets viewers who enter the live room. The entry commands hand each
// entering viewer to Enqueue (worker-pool threads); the welcome thread lets
// each uid through at most once a minute (counted from the time its record
// was made), skips viewers below both the wealth and the medal level limit,
// chooses the text (PK visit greeting, the viewer's own word, a guard or a
// normal template), records the entry, and queues the welcome unless
// welcomes are paused, the text is empty or the room is not live. An entry
// is recorded in the room of the robot run the viewer entered in. A welcome
// waits since its viewer entered: one still queued at 停止 belongs to the
// run that ended and is not said (in the next run's room or any); its entry
// is still recorded, in the room of its run (one the welcome thread already
// holds is dropped by the outgoing queue). A cooldown belongs to the robot
// run the viewer entered in
// and ends with it: the next run (in this room or another) welcomes a viewer
// who was welcomed a moment before 停止. A cleanup thread forgets cooldowns
// older than five minutes and those of ended runs, every five minutes.
// The lines of a skipped or failed welcome come at most once a second
// (LOG_THROTTLED): an entry flood never becomes a log flood.

#include "BlockingDeque.h"
#include "Clock.h"
#include "RobotRun.h"
#include "User.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <thread>
#include <unordered_map>

class Config;

class UserWelcomeManager {
public:
    struct Options {
        // Records one entry in `room`; the history database by default.
        std::function<bool(const User&, std::uint64_t room)> recordEntry;
        // Queues one welcome that waits since `enteredAt` (now when empty);
        // the outgoing queue (reply uid 0) by default.
        std::function<void(const std::string& text, std::optional<Clock::SteadyTime> enteredAt)> say;
    };

    static constexpr std::chrono::seconds kCooldown{60};
    static constexpr std::chrono::minutes kCleanupAge{5};
    static constexpr std::chrono::seconds kCleanupPeriod{300};

    // Created on first use (by the first entry command); starts both threads.
    static UserWelcomeManager& GetInstance();

    // The program uses GetInstance(); tests make managers of their own.
    explicit UserWelcomeManager(Config& config, Options options = {});
    ~UserWelcomeManager();
    UserWelcomeManager(const UserWelcomeManager&) = delete;
    UserWelcomeManager& operator=(const UserWelcomeManager&) = delete;

    void Enqueue(const User& user);
    // What the welcome thread does with one viewer who entered at
    // `enteredAt` (now when empty) in the robot run going on now.
    void Welcome(const User& user, std::optional<Clock::SteadyTime> enteredAt = std::nullopt);
    // Forgets cooldowns older than kCleanupAge and those of ended runs; how many.
    std::size_t Cleanup();

private:
    // A viewer who entered `room` at `enteredAt` (now when empty) in `run`
    // (none: no run went on).
    void Welcome(const User& user, std::optional<Clock::SteadyTime> enteredAt, std::shared_ptr<const RobotRun> run,
                 std::uint64_t room);
    // The room of `run`, else the settings' room now.
    std::uint64_t RoomOf(const RobotRun* run) const;
    void WelcomeThread();
    void CleanupThread();
    // The welcome text, or empty when a template is malformed (logged).
    std::optional<std::string> ChooseText(const User& user);

    Config& config_;
    Options options_;
    std::atomic<bool> running_{true};
    struct Cooldown {
        std::chrono::system_clock::time_point since;  // the viewer record's own time
        // The run the viewer entered in: the cooldown counts while it goes
        // on and for a later entry of that same run still waiting at 停止
        // (none: an entry handled while no run went on, which counts only
        // for such entries, never into the next run).
        std::shared_ptr<const RobotRun> run;
        bool Holds(std::chrono::system_clock::time_point now, const RobotRun* entryRun) const;
    };
    std::unordered_map<std::uint64_t, Cooldown> lastWelcome_;
    std::shared_mutex welcomeMutex_;
    struct Entry {
        User user;
        Clock::SteadyTime enteredAt;          // when Enqueue took it
        std::shared_ptr<const RobotRun> run;  // the run going on then
        std::uint64_t room;                   // the room entered (RoomOf then)
    };
    BlockingDeque<std::optional<Entry>> queue_;
    std::mutex stopMutex_;
    std::condition_variable stopWake_;
    std::thread welcomeThread_;
    std::thread cleanupThread_;
};
