#pragma once

// Whether the configured room is on air, with the figures of that reply.
// The answer is cached for 300 s; every accepted reply also starts a load of
// the room's gift catalogue (that is where the area ids come from).
//
// Two ways to ask. LivingFromCache never waits: it answers the cached state
// and, when that is stale, starts a Refresh on the asynchronous client (one
// request in flight per room). Every caller that may not wait (the GUI
// thread's timers, the worker pool, the welcome thread) asks that way.
// GetRoomInfo and IsLiving send and wait up to 10 s, on the background lane
// only (an account's set-up there). The start's room reply comes through
// the room-owner lookup (BilibiliConfigLoader), whose reply is applied here
// with OnRoomInfoResponse: one reply names the owner and the live state.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <source_location>
#include <string>

class BiliRoomInfo : public std::enable_shared_from_this<BiliRoomInfo> {
public:
    static constexpr std::chrono::seconds kCacheLifetime{300};
    static constexpr std::chrono::seconds kWaitLimit{10};
    // The least time between two refreshes that a stale state starts.
    static constexpr std::chrono::seconds kRetryPause{10};

    explicit BiliRoomInfo(std::uint64_t roomId);

    // Another room than the configured one forgets the cached state.
    void SetRoomId(std::uint64_t roomId);
    // One refresh, waited for at most 10 s; true when a reply was accepted.
    // Never on the shared worker pool (see PoolWaitCheck).
    bool GetRoomInfo(const std::source_location& caller = std::source_location::current());
    // The cached live state, refreshed first (and waited for) when older than 300 s.
    bool IsLiving(const std::source_location& caller = std::source_location::current());

    // Starts one request for the configured room and returns at once; does
    // nothing while a request for that room is still out. Any thread.
    void Refresh();
    // The cached live state (false before any accepted reply); a stale one
    // starts a Refresh, at most one per kRetryPause. Never waits; any thread.
    bool LivingFromCache();
    // Called after every accepted reply with its live state, and whether the
    // reply came through the room-owner lookup and named the owner, on the
    // worker pool; it must not block. Once this returns, the listener it
    // replaced is no longer running and never runs again.
    void SetOnLiveState(std::function<void(bool living, bool ownerNamed)> listener);

    std::uint64_t GetRoomId() const;
    std::uint64_t GetAttention() const;
    std::uint64_t GetOnline() const;
    int GetParentAreaId() const;
    int GetAreaId() const;

    // Applies one reply body for `room`, the room the request asked for;
    // false (nothing stored) when it is not accepted, a reply for a room no
    // longer configured included. `ownerNamed`: the room-owner lookup took
    // the owner from it. Public for tests; the completion calls it.
    bool OnRoomInfoResponse(std::uint64_t room, const std::optional<std::string>& body, bool ownerNamed = false);

    // The wait of GetRoomInfo (tests shorten it).
    void SetWaitLimit(std::chrono::milliseconds limit);

private:
    struct Snapshot {
        std::uint64_t attention = 0;
        std::uint64_t online = 0;
        bool isLiving = false;
        int parentAreaId = 0;
        int areaId = 0;
        std::chrono::system_clock::time_point lastUpdate = std::chrono::system_clock::time_point::min();
    };

    Snapshot Read() const;
    bool IsFresh(const Snapshot& snapshot) const;
    bool StaleRefreshDue();

    // Every field is read and written under this mutex: the completion on the
    // worker pool writes while any thread reads.
    mutable std::mutex mutex_;
    std::uint64_t roomId_;
    Snapshot state_;
    std::chrono::milliseconds waitLimit_ = kWaitLimit;
    // The room whose Refresh is out (0: none), and which Refresh that is:
    // a reply to an older one, sent before the room changed, clears nothing.
    std::uint64_t refreshingRoom_ = 0;
    std::uint64_t refreshNumber_ = 0;
    // The room and time of the last refresh a stale state started.
    std::uint64_t staleRefreshRoom_ = 0;
    std::chrono::system_clock::time_point staleRefreshAt_{};
    // Held while the listener runs, apart from mutex_.
    std::mutex listenerMutex_;
    std::function<void(bool living, bool ownerNamed)> onLiveState_;
};
