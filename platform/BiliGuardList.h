#pragma once

// The configured room's guard list as last fetched, for whoever needs the
// guards (the picture exports choose a sender's guard frame by them).
//
// It watches the configured room and its owner (Config::GetRoomId,
// Config::GetLiveAnchorUID; checked every kCheckInterval on Clock::Get())
// and fetches the list (on the asynchronous client) when either has changed;
// nothing while the owner is unknown (uid 0). A failed fetch is tried again
// for the same room and owner, no sooner than kRetryInterval after it ended.
// One fetch runs at a time, and an answer for a room or owner that is no
// longer configured is dropped. Readers only take the published snapshot:
// reading never starts a fetch.
//
// Owned by a shared pointer (Create): a running fetch holds one, the
// periodic check only a weak one. Any thread.

#include "GuardListResult.h"
#include "User.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>

class ScheduledCall;

class BiliGuardList : public std::enable_shared_from_this<BiliGuardList> {
public:
    // Guards of the room by uid, with their guard level.
    using GuardMap = std::unordered_map<std::uint64_t, User>;

    static constexpr std::chrono::seconds kCheckInterval{1};
    static constexpr std::chrono::minutes kRetryInterval{1};

    static std::shared_ptr<BiliGuardList> Create();

    // Checks at once, then every kCheckInterval until Stop.
    void Start();
    // Ends the checks; a fetch under way still ends (and publishes).
    void Stop();

    // The list as last published: one snapshot, never changed afterwards;
    // empty until a fetch has ended. A failed fetch publishes the guards it
    // got before it failed.
    std::shared_ptr<const GuardMap> Guards() const;

    // Starts a fetch when one is due: the room or owner differs from the one
    // last fetched, or the last fetch of this room and owner failed at least
    // kRetryInterval ago. What the periodic check runs.
    void Check();

private:
    struct Key {
        std::uint64_t roomId = 0;
        std::uint64_t ownerUid = 0;
        bool operator==(const Key&) const = default;
    };

    BiliGuardList() = default;

    static Key Configured();
    void ScheduleCheck();
    // The fetch of `key` ended (on the worker pool): publishes its guards.
    void Publish(const Key& key, const GuardListResult& result);

    mutable std::mutex mutex_;  // guards everything below
    std::shared_ptr<const GuardMap> guards_ = std::make_shared<const GuardMap>();
    bool fetching_ = false;
    std::optional<Key> fetched_;                      // the room and owner of the last fetch that ended in time
    bool failed_ = false;                             // that fetch failed ...
    std::chrono::steady_clock::time_point failedAt_;  // ... then (Clock::Get().SteadyNow())
    bool running_ = false;
    std::shared_ptr<ScheduledCall> nextCheck_;
};
