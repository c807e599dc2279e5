#pragma once

// A fixture for the live-message commands: the history database of a fresh
// room per test, a manual clock in a fixed time zone (UTC+8, no daylight
// saving), and recorders in place of the outgoing queue and the welcomes.

#include "BiliLiveCommandBase.h"
#include "DanmuQueueItem.h"
#include "LogCapture.h"
#include "ManualClock.h"
#include "MessageDeque.h"
#include "RobotRun.h"
#include "ScopedClock.h"
#include "SharedFixtures.h"
#include "User.h"

#include <gtest/gtest.h>
#include <simdjson.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

struct Said {
    std::string text;
    std::uint64_t replyMid = 0;
    bool operator==(const Said&) const = default;
};
void PrintTo(const Said& said, std::ostream* os);

class CommandTest : public ::testing::Test {
protected:
    static constexpr std::uint64_t kAnchorUid = 900;
    static constexpr std::uint64_t kRobotUid = 4242;

    void SetUp() override;
    void TearDown() override;

    // Local time in UTC+8.
    static std::chrono::system_clock::time_point Local(int year, int month, int day, int hour = 12, int minute = 0,
                                                       int second = 0);
    void SetLocalNow(int year, int month, int day, int hour = 12, int minute = 0, int second = 0);

    static User Viewer(std::uint64_t uid, const std::string& name, std::uint32_t guardLevel = 0);

    // Parses `json` and hands it to `command`; the result of Parse.
    static bool Feed(BiliLiveCommandBase& command, const std::string& json);
    template <typename Command>
    static std::shared_ptr<Command> Make()
    {
        return std::make_shared<Command>();
    }

    std::vector<Said> Spoken();
    std::vector<User> Welcomed();
    // Waits (real time, up to 5 s) until `count` danmaku were queued.
    bool WaitForSpoken(std::size_t count);

    ManualClock clock_;
    ScopedClock installedClock_{clock_};  // after the clock it installs
    LogCapture log_;
    std::uint64_t roomId_ = 0;

private:
    std::mutex mutex_;
    std::vector<Said> spoken_;
    std::vector<User> welcomed_;
};

// An outgoing queue of the test's own in place of the fixture's recorder,
// while it lives: the commands' danmaku go through a real MessageDeque with
// a robot run going on, whose send thread records what it hands on and then
// waits its gap until the test lets one pass. Make it after the fixture's
// clock (the queue's thanks timer runs on it, and the run begins on it).
class PacedQueue {
public:
    PacedQueue();
    ~PacedQueue();
    PacedQueue(const PacedQueue&) = delete;
    PacedQueue& operator=(const PacedQueue&) = delete;

    MessageDeque& Queue() { return *queue_; }
    // Ends one gap of the send thread (or the next one it waits).
    void LetOneGapPass();
    // What 停止 does to the queue: its robot run ends and what waits is dropped.
    void Stop();
    std::vector<DanmuQueueItem> Sent() const;

private:
    void WaitGap();

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<DanmuQueueItem> sent_;
    int passes_ = 0;
    bool open_ = false;  // at the end: no gap waits any more
    const std::shared_ptr<RobotRun> run_;
    std::unique_ptr<MessageDeque> queue_;
};
