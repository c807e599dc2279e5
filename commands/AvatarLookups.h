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
// A lookup none of whose cards still waits (they were shown at their limit)
// gives way to the others: the next place goes to the oldest queued lookup
// with a card waiting, and a new sender meeting a full queue takes the place
// of the oldest queued lookup without one. Such lookups run in all places but
// one (of two or more), which stays for a lookup a card waits for: a new
// sender's lookup starts at once while a flood's lookups hang. Among them,
// the one a card came for last runs first. Only when every queued
// lookup has a card waiting is a new sender refused (its card shows at once
// without a lookup); the refusals are logged at most once a second, with
// their count. Nothing is logged under the lock: a slow log write holds up
// no card's end of its wait.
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
#include <optional>
#include <string>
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
        bool running = false;
        std::uint64_t lastCardId = 0;  // the card id when its sender's latest card came
    };

    AvatarLookups(Lookup lookup, Limits limits) : lookup_(std::move(lookup)), limits_(limits) {}

    void Start(const User& sender);
    // The lookup of `uid` ended: its cards show, the next queued one starts.
    void Finish(std::uint64_t uid, bool stored);
    // A card's wait ran out: it shows, its lookup goes on.
    void Expire(std::uint64_t uid, std::uint64_t cardId);
    // With the lock held: makes a place in the full queue by dropping the
    // oldest queued lookup with no card waiting; false when there is none.
    bool GiveWayInQueue();
    // With the lock held: the places lookups may run in when a card waits
    // for them or not.
    std::size_t PlacesFor(bool cardWaits) const;
    // With the lock held: takes the queued lookup to start next, if one may
    // start now, and counts it as running.
    std::optional<User> TakeNextQueued();
    // With the lock held: counts a refused sender; returns the report line
    // to log now (after the lock), or nothing while the second since the
    // last report runs (the held-back report is then due at its end).
    std::optional<std::string> CountRefusal(const User& sender);
    // With the lock held: the report line of the refusals counted, which
    // starts the next count.
    std::string RefusalReport(Clock::SteadyTime now);
    // With the lock held: has the refusals counted reported when the second
    // since the last report ends, unless that is arranged already.
    void HoldBackRefusals(Clock::SteadyTime now);
    void WriteHeldBackRefusals();

    static constexpr std::chrono::seconds kRefusalReportInterval{1};

    const Lookup lookup_;
    const Limits limits_;

    mutable std::mutex mutex_;                          // guards everything below
    std::unordered_map<std::uint64_t, Entry> entries_;  // running or queued, by uid
    std::deque<std::uint64_t> queue_;                   // uids waiting for a place, oldest first
    std::size_t running_ = 0;
    std::size_t waitingCards_ = 0;
    std::uint64_t nextCardId_ = 1;
    PictureFetchBackoff failed_;  // uids (as text) whose lookup failed lately
    // Refused senders since the last report, the last one, when that report
    // was written, and the held-back report's call.
    std::size_t refusedSinceReport_ = 0;
    std::string lastRefused_;
    std::optional<Clock::SteadyTime> lastRefusalReport_;
    std::shared_ptr<ScheduledCall> heldBackReport_;
};
