#include "AvatarLookups.h"

#include "Logger.h"
#include "SharedThreadPool.h"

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
        LOG_ERROR("Showing a gift card failed: {}", e.what());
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
    {
        std::lock_guard lock(mutex_);
        auto entry = entries_.find(uid);
        if (entry == entries_.end()) {
            const bool full = running_ >= limits_.maxLookups && queue_.size() >= limits_.maxQueuedLookups;
            if (full || failed_.RecentlyFailed(std::to_string(uid))) {
                if (full) LOG_WARNING("Too many avatar lookups waiting: {} is shown without one", sender.ToString());
                entry = entries_.end();
            } else {
                entry = entries_.emplace(uid, Entry{sender, {}}).first;
                if (running_ < limits_.maxLookups) {
                    ++running_;
                    start = true;
                } else {
                    queue_.push_back(uid);
                }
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
    if (!waits) Run(show);
    if (start) Start(sender);
}

void AvatarLookups::Start(const User& sender)
{
    try {
        lookup_(sender, [self = shared_from_this(), uid = sender.GetUid()](bool stored) { self->Finish(uid, stored); });
    } catch (const std::exception& e) {
        LOG_ERROR("Avatar lookup of {} not started: {}", sender.ToString(), e.what());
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
        while (running_ < limits_.maxLookups && !queue_.empty()) {
            const auto queued = entries_.find(queue_.front());
            queue_.pop_front();
            if (queued == entries_.end()) continue;
            ++running_;
            next.push_back(queued->second.sender);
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
