#pragma once

// The one outgoing-danmaku pipeline of the program. AddMessage (any thread)
// cuts a text into pieces of at most the platform's length limit, counted in
// Unicode code points, and queues them; one send thread takes them out in
// order and hands each to the danmaku sender, waiting a random 1.3 to 2.0 s
// after every item.
//
// A message belongs to the robot run it was queued in (RobotHooks::
// CurrentRun): it goes only into that run's room and only while that run
// goes on. One queued while no robot ran, or whose run ended before its
// turn or during its sender's waits, is dropped; so is one that waits since
// before its run began (an answer to a question of an earlier run).
//
// The queue is bounded by age and length: a message that has waited longer
// than kMaxWait (Clock::Get()'s steady time) when its turn comes is dropped
// whole without a gap, and one queued while kMaxQueued wait is not queued,
// both counted in throttled lines. A message whose first piece left sends
// the rest. Answers to a flood of viewers thus stop soon after the flood
// does, instead of trickling out for hours. Whoever queues a message may be
// told how it left: sent, or dropped on whichever path (see Ended), so that
// a producer such as the AI reply can hold back until its answers are out.
//
// The same object thanks gifts and blind boxes per sender, for the run they
// were tallied in (like a message, dropped once that run ended), once nobody has
// given anything for a whole thanks period (a tick of the clock seam every
// thanks period, at least one second), and runs one timer per timed danmaku,
// which queues one of its texts at every expiry while the room is live, at
// the head of the queue, so that it keeps its schedule behind a backlog. The
// timers run on the clock seam (the shared I/O thread); the live-state
// question of a timed danmaku is asked off that thread, because answering it
// may mean a status request.

#include "DanmuQueueItem.h"

#include "BlockingDeque.h"
#include "Clock.h"
#include "LockedContainer.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

class Config;

class MessageDeque {
public:
    struct Options {
        // Posts one item; the danmaku sender by default. True when it was
        // posted and taken; false when it was dropped (its run ended) or
        // refused.
        std::function<bool(const DanmuQueueItem&)> send;
        // Waits out the gap after an item; by default a sleep that the
        // destructor cuts short.
        std::function<void(std::chrono::milliseconds)> waitGap;
        // Runs work that may block (the room's live state) away from the
        // shared I/O thread; the shared worker pool by default.
        std::function<void(std::function<void()>)> runOffIoThread;
    };

    // Created on first use (by the shell's start-up): starts the send thread
    // and the thanks timer, which then run for the life of the process.
    static MessageDeque& GetInstance();
    // Connects the settings store's timed-danmaku re-arm to GetInstance();
    // the shell calls it once at start-up, before settings are loaded.
    static void InstallSettingsHooks();

    // The program uses GetInstance(); tests make queues of their own.
    explicit MessageDeque(Config& config, Options options = {});
    ~MessageDeque();
    MessageDeque(const MessageDeque&) = delete;
    MessageDeque& operator=(const MessageDeque&) = delete;

    // How a message left the queue, told exactly once to whoever queued it:
    // true once the sender posted every piece and the platform took it,
    // false when it was dropped on any other path (an empty or invalid text,
    // too old, not queued behind a full queue, queued while no robot ran or
    // before its run began, cleared at robot stop, its run ended before or
    // while a piece was sent, a piece refused, the queue's end). Runs on the send thread or on
    // the thread that dropped the message (the caller of AddMessage or
    // Clear, the destructor), never under the queue's lock.
    using Ended = std::function<void(bool sent)>;

    // Queues `text` (UTF-8) in pieces of at most the length limit, each with
    // `replyMid` (0 for none). An empty text is ignored. A text that is not
    // valid UTF-8 throws utf8::exception and queues nothing. The age bound
    // counts from `waitingSince` when given (an answer waits from the
    // danmaku it answers), from now otherwise; a message already older is
    // dropped at once.
    void AddMessage(const std::string& text, std::uint64_t replyMid, Ended ended = {},
                    std::optional<Clock::SteadyTime> waitingSince = std::nullopt);
    // Drops the pending thanks and every queued danmaku (at robot stop).
    void Clear();

    // Gift tallies, from the gift commands on worker-pool threads. The
    // blind-box profit is count × (value received − box price), in
    // thousandths of a yuan, negative for a loss.
    void AddGiftMessage(const std::string& sender, const std::string& giftName, std::uint32_t count);
    void AddBlindBoxMessage(const std::string& sender, const std::string& giftName, std::uint32_t count,
                            std::int64_t profit);

    // Timed danmaku (ids of the settings store's entries).
    // Stops every timer and starts one per stored entry.
    void InitTimedDanmukus();
    // Starts (or restarts) the timer of one entry; the old timer of the id,
    // if any, ends.
    void StartTimedDanmuku(std::int32_t id);
    void RemoveTimedDanmuku(std::int32_t id);
    void StopAllTimedDanmuku();
    // Ids whose timers run, ascending.
    std::vector<std::int32_t> RunningTimedDanmukus() const;

    // `text` cut into pieces of `limit` code points (the last holds the
    // rest; a limit of 0 or below gives one code point each). Throws
    // utf8::exception for text that is not valid UTF-8.
    static std::vector<std::string> SplitText(const std::string& text, std::int32_t limit);
    // One gap after a sent item: uniform in 1300 to 2000 ms.
    static std::chrono::milliseconds DrawSendGap();
    // Longest period of a timed danmaku the timer takes.
    static constexpr std::uint32_t kMaxTimedMinutes = 100'000'000;
    // Longest a message waits for its turn; older ones are dropped.
    static constexpr std::chrono::seconds kMaxWait{60};
    // Most messages waiting at the tail: more than can leave within kMaxWait
    // at the send pace. Timed danmaku go to the head regardless.
    static constexpr std::size_t kMaxQueued = 50;

private:
    // One sender's gifts of one robot run, thanked for that run only: a gift
    // tallied after its run ended (a gift command finishing at 停止) is never
    // thanked in the next run's room.
    template <typename Tally>
    struct RunTally {
        std::shared_ptr<const RobotRun> run;  // none: tallied while no run went on
        std::map<std::string, Tally> items;   // per gift
    };
    // Per sender: per gift, count.
    using GiftTally = std::map<std::string, RunTally<std::uint64_t>>;
    // Per sender: per blind-box gift, count and profit in thousandths of a yuan.
    using BlindBoxTally = std::map<std::string, RunTally<std::pair<std::uint64_t, std::int64_t>>>;

    struct TimedTimer {
        std::shared_ptr<ScheduledCall> call;
    };
    // Lets completions that outlive a test's queue find out they must not run.
    struct Life {
        std::mutex mutex;
        bool alive = true;
    };

    // A message's Ended, told once: by Tell, or as dropped when the message
    // goes without (cleared, refused, destroyed with the queue).
    class EndNotice {
    public:
        EndNotice() = default;
        explicit EndNotice(Ended ended) : ended_(std::move(ended)) {}
        EndNotice(EndNotice&& other) noexcept : ended_(std::exchange(other.ended_, nullptr)) {}
        EndNotice& operator=(EndNotice&& other) noexcept;
        EndNotice(const EndNotice&) = delete;
        EndNotice& operator=(const EndNotice&) = delete;
        ~EndNotice() { Tell(false); }
        void Tell(bool sent) noexcept;

    private:
        Ended ended_;
    };

    // One message's pieces, sent one after another (each holds the message's
    // run), with the time its wait for the age bound began.
    struct Queued {
        std::vector<DanmuQueueItem> pieces;
        Clock::SteadyTime since;
        EndNotice ended;
    };

    // Queues one message's pieces for `run` (none: dropped at its turn) at
    // the tail, or at the head with `first`.
    void Queue(std::vector<std::string> pieces, std::uint64_t replyMid, std::shared_ptr<const RobotRun> run, bool first,
               EndNotice ended = {}, std::optional<Clock::SteadyTime> since = std::nullopt);
    // Logs a message dropped by the age bound (one throttled line for all paths).
    static void LogTooOld(Clock::Duration waited, const std::string& firstPiece);
    void MessageThread();
    void WaitGap(std::chrono::milliseconds gap);
    std::int32_t Limit() const;

    void ArmThanksTimer();
    void OnSendGiftMessageTimer();
    void FlushGiftMessages();
    void QueueThanks(const std::string& line, const std::string& prefix, const std::string& items,
                     const std::shared_ptr<const RobotRun>& run);

    // Timer lock held by the caller.
    void SetTimeDanmuku(std::int32_t id, const std::shared_ptr<TimedTimer>& timer);
    // Re-arms a timer that is still the one stored for its id; false for
    // one that was removed or replaced.
    bool OnTimedDanmukuTimer(std::int32_t id, const std::shared_ptr<TimedTimer>& timer);
    void SendTimedDanmuku(std::int32_t id);
    void StopAllLocked();

    Config& config_;
    Options options_;
    std::shared_ptr<Life> life_ = std::make_shared<Life>();

    BlockingDeque<std::optional<Queued>> queue_;
    std::atomic<bool> stopped_{false};
    std::mutex gapMutex_;
    std::condition_variable gapWake_;

    LockedContainer<GiftTally> gifts_;
    LockedContainer<BlindBoxTally> blindBoxes_;
    std::atomic<bool> ready_{false};
    std::mutex thanksMutex_;
    std::shared_ptr<ScheduledCall> thanksCall_;

    mutable std::mutex timerMutex_;
    std::map<std::int32_t, std::shared_ptr<TimedTimer>> timedTimers_;

    std::thread sendThread_;
};
