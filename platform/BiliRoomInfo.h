#pragma once

// Whether the configured room is on air, with the figures of that reply.
// The answer is cached for 300 s; every accepted reply also starts a load of
// the room's gift catalogue (that is where the area ids come from).

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

class BiliRoomInfo : public std::enable_shared_from_this<BiliRoomInfo> {
public:
    static constexpr std::chrono::seconds kCacheLifetime{300};
    static constexpr std::chrono::seconds kWaitLimit{10};

    explicit BiliRoomInfo(std::uint64_t roomId);

    void SetRoomId(std::uint64_t roomId);
    // One refresh, waited for at most 10 s; true when a reply was accepted.
    bool GetRoomInfo();
    // The cached live state, refreshed first when older than 300 s.
    bool IsLiving();

    std::uint64_t GetRoomId() const;
    std::uint64_t GetAttention() const;
    std::uint64_t GetOnline() const;
    int GetParentAreaId() const;
    int GetAreaId() const;

    // Applies one reply body; false (nothing stored) when it is not accepted.
    // Public for tests; the request completion calls it.
    bool OnRoomInfoResponse(const std::optional<std::string>& body);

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

    // Every field is read and written under this mutex: the completion on the
    // worker pool writes while any thread reads.
    mutable std::mutex mutex_;
    std::uint64_t roomId_;
    Snapshot state_;
    std::chrono::milliseconds waitLimit_ = kWaitLimit;
};
