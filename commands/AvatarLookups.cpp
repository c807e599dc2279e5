#include "AvatarLookups.h"

#include "LogThrottle.h"
#include "Logger.h"
#include "SharedThreadPool.h"

#include <fmt/format.h>
#include <boost/asio/post.hpp>

#include <algorithm>
#include <exception>
#include <string>

namespace {

void Run(const std::function<void()>& show)
{
    try {
        show();
    } catch (const std::exception& e) {
        LOG_THROTTLED(LogLevel::Error, "Showing a gift card failed: {}", e.what());
    }
}

}  // namespace

std::shared_ptr<AvatarLookups> AvatarLookups::Create(Lookup lookup, Limits limits)
{
    return std::shared_ptr<AvatarLookups>(new AvatarLookups(std::move(lookup), limits));
}

void AvatarLookups::ShowAfterLookup(const User& sender, std::function<void()> show)
{
    const std::uint64_t uid = sender.GetUid();
    bool start = false;
    bool waits = false;
    std::optional<std::string> report;
    {
        std::lock_guard lock(mutex_);
        auto entry = entries_.find(uid);
        if (entry == entries_.end() && !failed_.RecentlyFailed(std::to_string(uid))) {
            if (running_ < limits_.maxLookups) {
                entry = entries_.emplace(uid, Entry{sender, {}}).first;
                ++running_;
                start = true;
            } else if (queue_.size() < limits_.maxQueuedLookups || GiveWayInQueue()) {
                entry = entries_.emplace(uid, Entry{sender, {}}).first;
                queue_.push_back(uid);
            } else {
                report = CountRefusal(sender);
            }
        }
        if (entry != entries_.end() && waitingCards_ < limits_.maxWaitingCards) {
            const std::uint64_t id = nextCardId_++;
            ++waitingCards_;
            auto timer = Clock::Get().Schedule(limits_.cardWait, [weak = weak_from_this(), uid, id] {
                // On the clock's thread: the card goes to the pool.
                boost::asio::post(GetSharedThreadPool(), [weak, uid, id] {
                    if (const auto self = weak.lock()) self->Expire(uid, id);
                });
            });
            entry->second.cards.push_back(Card{id, std::move(show), std::move(timer)});
            waits = true;
        }
    }
    if (report) LOG_WARNING("{}", *report);
    if (!waits) Run(show);
    if (start) Start(sender);
}

bool AvatarLookups::GiveWayInQueue()
{
    for (auto queued = queue_.begin(); queued != queue_.end(); ++queued) {
        const auto entry = entries_.find(*queued);
        if (entry != entries_.end() && !entry->second.cards.empty()) continue;
        if (entry != entries_.end()) entries_.erase(entry);
        queue_.erase(queued);
        return true;
    }
    return false;
}

std::optional<User> AvatarLookups::TakeNextQueued()
{
    // The oldest with a card waiting, else the oldest.
    auto next = std::find_if(queue_.begin(), queue_.end(), [this](std::uint64_t uid) {
        const auto entry = entries_.find(uid);
        return entry != entries_.end() && !entry->second.cards.empty();
    });
    if (next == queue_.end()) next = queue_.begin();
    while (next != queue_.end()) {
        const auto entry = entries_.find(*next);
        queue_.erase(next);
        if (entry != entries_.end()) return entry->second.sender;
        next = queue_.begin();  // not to be found: the next oldest
    }
    return std::nullopt;
}

std::optional<std::string> AvatarLookups::CountRefusal(const User& sender)
{
    ++refusedSinceReport_;
    lastRefused_ = sender.ToString();
    const Clock::SteadyTime now = Clock::Get().SteadyNow();
    if (!lastRefusalReport_ || now - *lastRefusalReport_ >= kRefusalReportInterval) return RefusalReport(now);
    HoldBackRefusals(now);
    return std::nullopt;
}

void AvatarLookups::HoldBackRefusals(Clock::SteadyTime now)
{
    if (heldBackReport_) return;
    // The clock's thread hands the report to the pool.
    heldBackReport_ =
        Clock::Get().Schedule(*lastRefusalReport_ + kRefusalReportInterval - now, [weak = weak_from_this()] {
            boost::asio::post(GetSharedThreadPool(), [weak] {
                if (const auto self = weak.lock()) self->WriteHeldBackRefusals();
            });
        });
}

std::string AvatarLookups::RefusalReport(Clock::SteadyTime now)
{
    std::string report =
        refusedSinceReport_ == 1
            ? fmt::format("Too many avatar lookups waiting: {} is shown without one", lastRefused_)
            : fmt::format(
                  "Too many avatar lookups waiting: {} senders shown without one since the last report, "
                  "the last {}",
                  refusedSinceReport_, lastRefused_);
    refusedSinceReport_ = 0;
    lastRefusalReport_ = now;
    return report;
}

void AvatarLookups::WriteHeldBackRefusals()
{
    std::optional<std::string> report;
    {
        std::lock_guard lock(mutex_);
        heldBackReport_.reset();
        const Clock::SteadyTime now = Clock::Get().SteadyNow();
        // A busy pool may bring this late, after a refusal wrote its line
        // at once: the refusals since then wait out that line's second.
        if (refusedSinceReport_ > 0) {
            if (now - *lastRefusalReport_ >= kRefusalReportInterval)
                report = RefusalReport(now);
            else
                HoldBackRefusals(now);
        }
    }
    if (report) LOG_WARNING("{}", *report);
}

void AvatarLookups::Start(const User& sender)
{
    try {
        lookup_(sender, [self = shared_from_this(), uid = sender.GetUid()](bool stored) { self->Finish(uid, stored); });
    } catch (const std::exception& e) {
        LOG_THROTTLED(LogLevel::Error, "Avatar lookup of {} not started: {}", sender.ToString(), e.what());
        Finish(sender.GetUid(), false);
    }
}

void AvatarLookups::Finish(std::uint64_t uid, bool stored)
{
    std::vector<Card> cards;
    std::vector<User> next;
    {
        std::lock_guard lock(mutex_);
        const auto entry = entries_.find(uid);
        if (entry == entries_.end()) return;  // ended already
        cards = std::move(entry->second.cards);
        entries_.erase(entry);
        waitingCards_ -= cards.size();
        --running_;
        failed_.Finish(std::to_string(uid), stored);
        while (running_ < limits_.maxLookups) {
            auto queued = TakeNextQueued();
            if (!queued) break;
            ++running_;
            next.push_back(*std::move(queued));
        }
    }
    for (auto& card : cards) {
        card.timer->Cancel();
        Run(card.show);
    }
    for (const auto& sender : next) Start(sender);
}

void AvatarLookups::Expire(std::uint64_t uid, std::uint64_t cardId)
{
    std::function<void()> show;
    {
        std::lock_guard lock(mutex_);
        const auto entry = entries_.find(uid);
        if (entry == entries_.end()) return;  // shown when the lookup ended
        auto& cards = entry->second.cards;
        const auto card = std::find_if(cards.begin(), cards.end(), [cardId](const Card& c) { return c.id == cardId; });
        if (card == cards.end()) return;
        show = std::move(card->show);
        cards.erase(card);
        --waitingCards_;
    }
    LOG_DEBUG("Avatar of {} not in yet: the gift card is shown without it", uid);
    Run(show);
}

std::size_t AvatarLookups::WaitingCards() const
{
    std::lock_guard lock(mutex_);
    return waitingCards_;
}

std::size_t AvatarLookups::RunningLookups() const
{
    std::lock_guard lock(mutex_);
    return running_;
}

std::size_t AvatarLookups::QueuedLookups() const
{
    std::lock_guard lock(mutex_);
    return queue_.size();
}
