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
        const bool cardWaits = waitingCards_ < limits_.maxWaitingCards;
        auto entry = entries_.find(uid);
        if (entry == entries_.end() && !failed_.RecentlyFailed(std::to_string(uid))) {
            if (running_ < PlacesFor(cardWaits)) {
                entry = entries_.emplace(uid, Entry{sender, {}, true}).first;
                ++running_;
                start = true;
            } else if (queue_.size() < limits_.maxQueuedLookups || GiveWayInQueue()) {
                entry = entries_.emplace(uid, Entry{sender, {}, false}).first;
                queue_.push_back(uid);
            } else {
                report = CountRefusal(sender);
            }
        }
        if (entry != entries_.end()) entry->second.lastCardId = nextCardId_;
        if (entry != entries_.end() && cardWaits) {
            // A queued lookup no card waited for takes the place kept for those a card waits for.
            if (!entry->second.running && running_ < PlacesFor(true)) {
                queue_.erase(std::find(queue_.begin(), queue_.end(), uid));
                entry->second.running = true;
                ++running_;
                start = true;
            }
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

std::size_t AvatarLookups::PlacesFor(bool cardWaits) const
{
    if (cardWaits || limits_.maxLookups < 2) return limits_.maxLookups;
    return limits_.maxLookups - 1;
}

std::optional<User> AvatarLookups::TakeNextQueued()
{
    std::erase_if(queue_, [this](std::uint64_t uid) { return !entries_.contains(uid); });
    // The oldest with a card waiting, else, while a place stays free for
    // such a one, the one a card came for last.
    auto next = std::find_if(queue_.begin(), queue_.end(),
                             [this](std::uint64_t uid) { return !entries_.at(uid).cards.empty(); });
    const bool cardWaits = next != queue_.end();
    if (running_ >= PlacesFor(cardWaits)) return std::nullopt;
    if (!cardWaits)
        next = std::max_element(queue_.begin(), queue_.end(), [this](std::uint64_t a, std::uint64_t b) {
            return entries_.at(a).lastCardId < entries_.at(b).lastCardId;
        });
    if (next == queue_.end()) return std::nullopt;
    Entry& entry = entries_.at(*next);
    queue_.erase(next);
    entry.running = true;
    ++running_;
    return entry.sender;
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
        while (auto queued = TakeNextQueued()) next.push_back(*std::move(queued));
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
