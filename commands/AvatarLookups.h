#pragma once

// The avatar lookups of gift senders the avatar cache does not know, and the
// overlay cards that wait for them. One lookup per uid at a time: the cards
// of a sender whose lookup is under way (or queued) wait for that same
// lookup. At most `maxLookups` run at once, the next senders queue (at most
// `maxQueuedLookups`); a lookup runs on the asynchronous client and calls
// back when it ends, so nothing here waits. A card waits at most `cardWait`,
// then shows without the avatar; past `maxWaitingCards` cards waiting, a new
// card shows at once. No card is ever lost. A uid whose lookup failed is not
// looked up again for a minute: its cards show at once.
//
// Owned by a shared pointer (Create): lookups and timers hold one. Any
// thread; the cards run on the worker pool (or at once on the caller's
// thread when they need not wait); timers on Clock::Get().

#include "Clock.h"
#include "PictureFetchBackoff.h"
#include "User.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

class AvatarLookups : public std::enable_shared_from_this<AvatarLookups> {
public:
    // One lookup of `sender`'s avatar: returns at once and calls `done` once,
    // on any thread, with whether the avatar was stored. It must end by
    // itself (its own time limits).
    using Lookup = std::function<void(const User& sender, std::function<void(bool stored)> done)>;

    struct Limits {
        std::chrono::milliseconds cardWait{3000};
        std::size_t maxWaitingCards = 256;
        std::size_t maxLookups = 4;
        std::size_t maxQueuedLookups = 256;
    };

    static std::shared_ptr<AvatarLookups> Create(Lookup lookup, Limits limits);

    // Runs `show` once the sender's lookup has ended or `cardWait` has
    // passed, whichever comes first; at once (before returning) when no
    // lookup can be had: the uid failed lately, or the bounds are full.
    void ShowAfterLookup(const User& sender, std::function<void()> show);

    // Cards waiting now, lookups running and queued (for tests and benchmarks).
    std::size_t WaitingCards() const;
    std::size_t RunningLookups() const;
    std::size_t QueuedLookups() const;

private:
    struct Card {
        std::uint64_t id = 0;
        std::function<void()> show;
        std::shared_ptr<ScheduledCall> timer;
    };
    struct Entry {
        User sender;
        std::vector<Card> cards;
    };

    AvatarLookups(Lookup lookup, Limits limits) : lookup_(std::move(lookup)), limits_(limits) {}

    void Start(const User& sender);
    // The lookup of `uid` ended: its cards show, the next queued one starts.
    void Finish(std::uint64_t uid, bool stored);
    // A card's wait ran out: it shows, its lookup goes on.
    void Expire(std::uint64_t uid, std::uint64_t cardId);

    const Lookup lookup_;
    const Limits limits_;

    mutable std::mutex mutex_;                          // guards everything below
    std::unordered_map<std::uint64_t, Entry> entries_;  // running or queued, by uid
    std::deque<std::uint64_t> queue_;                   // uids waiting for a place, oldest first
    std::size_t running_ = 0;
    std::size_t waitingCards_ = 0;
    std::uint64_t nextCardId_ = 1;
    PictureFetchBackoff failed_;  // uids (as text) whose lookup failed lately
};
