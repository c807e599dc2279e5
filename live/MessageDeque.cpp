#include "MessageDeque.h"

#include "BilibiliMessage.h"
#include "Config.h"
#include "LogThrottle.h"
#include "Logger.h"
#include "RobotHooks.h"
#include "SettingsSync.h"
#include "SharedThreadPool.h"

#include <fmt/format.h>
#include <utf8.h>
#include <boost/asio/post.hpp>

#include <algorithm>
#include <random>

namespace {

std::size_t CountCodePoints(const std::string& text) { return utf8::distance(text.begin(), text.end()); }

// Yuan with two decimals from thousandths of a yuan.
std::string FormatYuan(double thousandths) { return fmt::format("{:.2f}", thousandths / 1000.0); }

bool MinutesFit(std::uint32_t minutes) { return minutes > 0 && minutes <= MessageDeque::kMaxTimedMinutes; }

void RunOnWorkerPool(std::function<void()> work)
{
    boost::asio::post(GetSharedThreadPool(), [work = std::move(work)] {
        try {
            work();
        } catch (const std::exception& e) {
            LOG_ERROR("{}: {}", "e.what()", e.what());
        } catch (...) {
            LOG_ERROR("Unknown error in timed danmaku");
        }
    });
}

}  // namespace

MessageDeque& MessageDeque::GetInstance()
{
    static MessageDeque* instance = new MessageDeque(Config::GetInstance());  // lives until the process ends
    return *instance;
}

void MessageDeque::InstallSettingsHooks()
{
    SettingsSync::SetRearmTimedDanmakuHook([](const std::vector<std::int32_t>& ids) {
        auto& deque = GetInstance();
        deque.StopAllTimedDanmuku();
        for (const auto id : ids) deque.StartTimedDanmuku(id);
    });
}

MessageDeque::MessageDeque(Config& config, Options options) : config_(config), options_(std::move(options))
{
    if (!options_.send) {
        options_.send = [](const DanmuQueueItem& item) {
            return BilibiliMessage::GetInstance().SendMessageToBili(item);
        };
    }
    if (!options_.runOffIoThread) options_.runOffIoThread = RunOnWorkerPool;
    ArmThanksTimer();
    sendThread_ = std::thread([this] { MessageThread(); });
}

MessageDeque::~MessageDeque()
{
    if (stopped_) return;
    {
        // Waits for a running tick or completion; later ones return at once.
        std::lock_guard lock(life_->mutex);
        life_->alive = false;
    }
    {
        std::lock_guard lock(thanksMutex_);
        if (thanksCall_) thanksCall_->Cancel();
    }
    {
        std::lock_guard lock(timerMutex_);
        StopAllLocked();
    }
    stopped_ = true;
    LOG_DEBUG("Waiting for message thread to exit");
    queue_.Push(std::nullopt);
    {
        std::lock_guard lock(gapMutex_);
    }
    gapWake_.notify_all();
    queue_.Stop();
    if (sendThread_.joinable()) sendThread_.join();
    queue_.Clear();  // what still waits is told it was dropped, while the queue's members live
}

MessageDeque::EndNotice& MessageDeque::EndNotice::operator=(EndNotice&& other) noexcept
{
    if (this != &other) {
        Tell(false);
        ended_ = std::exchange(other.ended_, nullptr);
    }
    return *this;
}

void MessageDeque::EndNotice::Tell(bool sent) noexcept
{
    const Ended ended = std::exchange(ended_, nullptr);
    if (!ended) return;
    try {
        ended(sent);
    } catch (const std::exception& e) {
        LOG_ERROR("A queued danmaku's completion failed: {}", e.what());
    } catch (...) {
        LOG_ERROR("A queued danmaku's completion failed");
    }
}

// ---- the queue ----

std::vector<std::string> MessageDeque::SplitText(const std::string& text, std::int32_t limit)
{
    const std::size_t perPiece = limit <= 0 ? 1 : static_cast<std::size_t>(limit);
    std::vector<std::string> pieces;
    auto start = text.begin();
    auto it = text.begin();
    std::size_t inPiece = 0;
    while (it != text.end()) {
        utf8::next(it, text.end());  // throws on a bad sequence
        if (++inPiece == perPiece) {
            pieces.emplace_back(start, it);
            start = it;
            inPiece = 0;
        }
    }
    if (start != text.end()) pieces.emplace_back(start, text.end());
    return pieces;
}

std::chrono::milliseconds MessageDeque::DrawSendGap()
{
    std::random_device device;
    std::mt19937 generator(device());
    std::uniform_int_distribution<int> gap(1300, 2000);
    return std::chrono::milliseconds(gap(generator));
}

std::int32_t MessageDeque::Limit() const { return static_cast<std::int32_t>(config_.GetBilibiliDanmuMaxCharLimit()); }

void MessageDeque::AddMessage(const std::string& text, std::uint64_t replyMid, Ended ended,
                              std::optional<Clock::SteadyTime> waitingSince)
{
    // Taken first: a text that throws below is told as dropped.
    EndNotice notice(std::move(ended));
    // Cut everything first, so a bad byte anywhere queues nothing.
    Queue(SplitText(text, Limit()), replyMid, RobotHooks::CurrentRun(), false, std::move(notice), waitingSince);
}

void MessageDeque::Queue(std::vector<std::string> pieces, std::uint64_t replyMid, std::shared_ptr<const RobotRun> run,
                         bool first, EndNotice ended, std::optional<Clock::SteadyTime> since)
{
    if (stopped_ || pieces.empty()) return;
    const Clock::SteadyTime now = Clock::Get().SteadyNow();
    Queued message{{}, since.value_or(now), std::move(ended)};
    if (now - message.since > kMaxWait) return LogTooOld(now - message.since, pieces.front());
    // An answer to what was asked before this run began (the maker answered
    // after 停止 and a new 连接房间) belongs to the run that ended.
    if (run && message.since < run->Began()) {
        LOG_THROTTLED(LogLevel::Warning, "Dropped a danmaku that waits since before its robot run began: {}",
                      pieces.front());
        return;
    }
    for (auto& piece : pieces) message.pieces.push_back(DanmuQueueItem{std::move(piece), replyMid, run});
    if (first) {
        queue_.PushFront(std::move(message));
        return;
    }
    // A message not queued is told so as it goes, after the queue's lock.
    if (!queue_.Push(std::move(message), kMaxQueued) && !stopped_)
        LOG_THROTTLED(LogLevel::Warning, "Dropped a danmaku: {} wait for their turn already", kMaxQueued);
}

void MessageDeque::LogTooOld(Clock::Duration waited, const std::string& firstPiece)
{
    LOG_THROTTLED(LogLevel::Warning, "Dropped a danmaku that waited {} s for its turn (at most {} s): {}",
                  std::chrono::duration_cast<std::chrono::seconds>(waited).count(), kMaxWait.count(), firstPiece);
}

void MessageDeque::Clear()
{
    blindBoxes_.Clear();
    gifts_.Clear();
    queue_.Clear();
}

void MessageDeque::WaitGap(std::chrono::milliseconds gap)
{
    if (options_.waitGap) return options_.waitGap(gap);
    std::unique_lock lock(gapMutex_);
    gapWake_.wait_for(lock, gap, [this] { return stopped_.load(); });
}

void MessageDeque::MessageThread()
{
    while (!stopped_) {
        std::optional<Queued> queued;
        if (!queue_.Pop(queued)) {
            LOG_INFO("Message queue aborted, message thread exit");
            break;
        }
        if (!queued || stopped_) {
            LOG_INFO("Message thread exit, no value or stop");
            break;
        }
        const auto waited = Clock::Get().SteadyNow() - queued->since;
        if (waited > kMaxWait) {
            LogTooOld(waited, queued->pieces.front().text);
            continue;  // told as dropped as it goes
        }
        std::size_t taken = 0;
        for (const DanmuQueueItem& item : queued->pieces) {
            if (stopped_) break;
            try {
                // Only while the run it was queued in goes on; the sender looks again after its waits.
                if (item.run && item.run->GoesOn()) {
                    if (options_.send(item)) ++taken;
                } else {
                    LOG_THROTTLED(LogLevel::Warning, "Robot is not running, skipping message: {}", item.text);
                }
            } catch (const std::exception& e) {
                LOG_ERROR("{}: {}", "e.what()", e.what());
            } catch (...) {
                LOG_ERROR("Unknown error while sending a danmaku");
            }
            // Told as the last piece leaves, not a gap later.
            if (&item == &queued->pieces.back()) queued->ended.Tell(taken == queued->pieces.size());
            WaitGap(DrawSendGap());
        }
    }
    LOG_DEBUG("Message thread exited");
}

// ---- gift thanks ----

void MessageDeque::AddGiftMessage(const std::string& sender, const std::string& giftName, std::uint32_t count)
{
    auto run = RobotHooks::CurrentRun();
    gifts_.Update(sender, [&](RunTally<std::uint64_t>& gifts) {
        if (gifts.run != run) gifts = {std::move(run), {}};  // an ended run's gifts are not thanked
        gifts.items[giftName] += count;
    });
    ready_ = false;
}

void MessageDeque::AddBlindBoxMessage(const std::string& sender, const std::string& giftName, std::uint32_t count,
                                      std::int64_t profit)
{
    auto run = RobotHooks::CurrentRun();
    blindBoxes_.Update(sender, [&](RunTally<std::pair<std::uint64_t, std::int64_t>>& boxes) {
        if (boxes.run != run) boxes = {std::move(run), {}};  // an ended run's boxes are not thanked
        auto& [total, totalProfit] = boxes.items[giftName];
        total += count;
        totalProfit += profit;
    });
    ready_ = false;
}

void MessageDeque::ArmThanksTimer()
{
    // A period of 0 would tick without pause on the shared I/O thread.
    const int seconds = std::max<int>(1, config_.GetThanksGiftTimeout());
    auto call = Clock::Get().Schedule(std::chrono::seconds(seconds), [this, life = life_] {
        std::lock_guard lock(life->mutex);
        if (life->alive) OnSendGiftMessageTimer();
    });
    std::lock_guard lock(thanksMutex_);
    thanksCall_ = std::move(call);
}

void MessageDeque::OnSendGiftMessageTimer()
{
    try {
        if (ready_) {
            FlushGiftMessages();
        } else if (!gifts_.IsEmpty() || !blindBoxes_.IsEmpty()) {
            ready_ = true;
        }
    } catch (const std::exception& e) {
        LOG_ERROR("sendGiftMessageTimer error: {}", e.what());
    }
    ArmThanksTimer();
}

void MessageDeque::FlushGiftMessages()
{
    // Each sender's thanks go for the run the gifts were tallied in: dropped
    // at their turn once it ended.
    const auto gifts = gifts_.TakeAll();
    const auto blindBoxes = blindBoxes_.TakeAll();
    if (gifts.empty() && blindBoxes.empty()) {
        LOG_DEBUG("No gift message to send");
        return;
    }

    for (const auto& [sender, senderGifts] : gifts) {
        std::string items;
        for (const auto& [name, count] : senderGifts.items) {
            if (!items.empty()) items += "、";
            items += fmt::format("{}x{}", name, count);
        }
        QueueThanks(fmt::format("感谢{}的礼物: {}", sender, items), fmt::format("感谢{}的礼物:", sender), items,
                    senderGifts.run);
    }

    for (const auto& [sender, boxes] : blindBoxes) {
        std::string items;
        for (const auto& [name, tally] : boxes.items) {
            const auto& [count, profit] = tally;
            if (!items.empty()) items += "、";
            if (profit > 0) {
                items += fmt::format("{}x{}(赚{}元)", name, count, FormatYuan(static_cast<double>(profit)));
            } else if (profit < 0) {
                items += fmt::format("{}x{}(亏{}元)", name, count, FormatYuan(-static_cast<double>(profit)));
            } else {
                items += fmt::format("{}x{}(不亏，不赚)", name, count);
            }
        }
        QueueThanks(fmt::format("感谢{}的盲盒: {}", sender, items), fmt::format("感谢{}的盲盒:", sender), items,
                    boxes.run);
    }
    ready_ = false;
}

// A line shorter than the limit goes whole; otherwise the prefix, then the
// items (which AddMessage cuts further). A name that is not valid UTF-8
// skips only its own line.
void MessageDeque::QueueThanks(const std::string& line, const std::string& prefix, const std::string& items,
                               const std::shared_ptr<const RobotRun>& run)
{
    try {
        const std::size_t length = CountCodePoints(line);
        const std::int32_t limit = Limit();
        if (limit > 0 && length < static_cast<std::size_t>(limit)) {
            Queue(SplitText(line, limit), 0, run, false);
        } else {
            // One message: the items never come without their prefix.
            auto pieces = SplitText(prefix, limit);
            for (auto& piece : SplitText(items, limit)) pieces.push_back(std::move(piece));
            Queue(std::move(pieces), 0, run, false);
        }
    } catch (const std::exception& e) {
        LOG_ERROR("Skipped gift thanks: {}", e.what());
    }
}

// ---- timed danmaku ----

void MessageDeque::InitTimedDanmukus()
{
    const auto entries = config_.CopyTimedDanmukus();
    std::lock_guard lock(timerMutex_);
    StopAllLocked();
    for (const auto& entry : entries) {
        auto timer = std::make_shared<TimedTimer>();
        timedTimers_[entry.first] = timer;
        SetTimeDanmuku(entry.first, timer);
    }
}

void MessageDeque::StartTimedDanmuku(std::int32_t id)
{
    const auto danmuku = config_.GetTimedDanmuku(id);
    if (!danmuku) {
        LOG_WARNING("TimedDanmuku with id {} not found", id);
        return;
    }
    if (danmuku->content.empty()) {
        LOG_WARNING("{}: {}", "\"Content is empty\"", "Content is empty");
        return;
    }
    if (!MinutesFit(danmuku->minutes)) {
        LOG_WARNING("{}: {}", "fmt::format(\"Invalid min: {}\", danmuku->minutes)",
                    fmt::format("Invalid min: {}", danmuku->minutes));
        return;
    }
    std::lock_guard lock(timerMutex_);
    // A timer already running for the id ends: it is cancelled and, no
    // longer being the one stored, never re-arms.
    if (const auto it = timedTimers_.find(id); it != timedTimers_.end() && it->second->call) {
        it->second->call->Cancel();
    }
    auto timer = std::make_shared<TimedTimer>();
    timedTimers_[id] = timer;
    SetTimeDanmuku(id, timer);
}

void MessageDeque::SetTimeDanmuku(std::int32_t id, const std::shared_ptr<TimedTimer>& timer)
{
    timer->call.reset();
    const auto danmuku = config_.GetTimedDanmuku(id);
    if (!danmuku) return;
    if (danmuku->content.empty()) {
        LOG_WARNING("{}: {}", "\"Content is empty\"", "Content is empty");
        return;
    }
    const std::uint32_t min = danmuku->minutes;
    if (!MinutesFit(min)) {
        LOG_WARNING("{}: {}", "fmt::format(\"Invalid min: {}\", min)", fmt::format("Invalid min: {}", min));
        return;
    }
    try {
        // The completion holds the timer weakly: once the map lets go of it
        // (removal, replacement, reload), it ends.
        std::weak_ptr<TimedTimer> weak = timer;
        timer->call = Clock::Get().Schedule(std::chrono::minutes(min), [this, life = life_, id, weak] {
            std::function<void(std::function<void()>)> runOffIoThread;
            {
                std::lock_guard lock(life->mutex);
                if (!life->alive) return;
                const auto current = weak.lock();
                if (!current || !OnTimedDanmukuTimer(id, current)) {
                    LOG_DEBUG("Timer cancelled for id: {}", id);
                    return;
                }
                runOffIoThread = options_.runOffIoThread;
            }
            // Whether the room is live may take a status request: not on this thread.
            runOffIoThread([this, life, id] {
                {
                    std::lock_guard lock(life->mutex);
                    if (!life->alive) return;
                }
                if (!RobotHooks::IsRoomLiving()) return;
                std::lock_guard lock(life->mutex);
                if (life->alive) SendTimedDanmuku(id);
            });
        });
    } catch (const std::exception& e) {
        LOG_ERROR("{}: {}", "fmt::format(\"SetTimeDanmuku error: {}\", e.what())",
                  fmt::format("SetTimeDanmuku error: {}", e.what()));
    }
}

bool MessageDeque::OnTimedDanmukuTimer(std::int32_t id, const std::shared_ptr<TimedTimer>& timer)
{
    std::lock_guard lock(timerMutex_);
    const auto it = timedTimers_.find(id);
    if (it == timedTimers_.end() || it->second != timer) return false;
    // The next period uses the entry as it is now; a deleted entry ends the timer.
    SetTimeDanmuku(id, timer);
    return true;
}

void MessageDeque::SendTimedDanmuku(std::int32_t id)
{
    const auto danmuku = config_.GetTimedDanmuku(id);
    if (!danmuku || danmuku->content.empty()) return;
    std::random_device device;
    std::mt19937 generator(device());
    std::uniform_int_distribution<std::size_t> pick(0, danmuku->content.size() - 1);
    const std::string& text = danmuku->content[pick(generator)];
    try {
        Queue(SplitText(text, Limit()), 0, RobotHooks::CurrentRun(), true);
        LOG_DEBUG("Send timed message: {}", text);
    } catch (const std::exception& e) {
        LOG_ERROR("Skipped timed danmaku {}: {}", id, e.what());
    }
}

void MessageDeque::RemoveTimedDanmuku(std::int32_t id)
{
    std::lock_guard lock(timerMutex_);
    const auto it = timedTimers_.find(id);
    if (it == timedTimers_.end()) {
        LOG_WARNING("TimedDanmuku with id {} not found", id);
        return;
    }
    if (it->second->call) {
        it->second->call->Cancel();
        LOG_DEBUG("Timer cancelled for id: {}", id);
    }
    timedTimers_.erase(it);
    LOG_DEBUG("Remove timed message with id: {}", id);
}

void MessageDeque::StopAllTimedDanmuku()
{
    std::lock_guard lock(timerMutex_);
    StopAllLocked();
}

void MessageDeque::StopAllLocked()
{
    for (const auto& [id, timer] : timedTimers_) {
        if (!timer->call) continue;
        timer->call->Cancel();
        LOG_DEBUG("Timer cancelled for id: {}", id);
    }
    timedTimers_.clear();
}

std::vector<std::int32_t> MessageDeque::RunningTimedDanmukus() const
{
    std::lock_guard lock(timerMutex_);
    std::vector<std::int32_t> ids;
    for (const auto& [id, timer] : timedTimers_)
        if (timer->call) ids.push_back(id);
    return ids;
}
