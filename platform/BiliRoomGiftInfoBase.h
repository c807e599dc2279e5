#pragma once

// The gift picture cache filler: loads the room's gift catalogue and stores
// one picture per gift id in the picture database; also downloads single
// pictures as Base64 for the gift commands.

#include "Url.h"

#include <nlohmann/json_fwd.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_set>

class BiliRoomGiftInfoBase {
public:
    using KnownIds = std::unordered_set<std::uint32_t>;

    // Bodies above this size are treated as failed downloads.
    static constexpr std::size_t kMaxPictureBytes = 8 * 1024 * 1024;

    static BiliRoomGiftInfoBase& GetInstance();

    // Starts one catalogue load; false when the picture tables are not ready.
    bool Init(const Url& url);

    // Base64 of the picture at `address`, or empty on any failure. Waits up
    // to 30 s (tests shorten it). Only http and https addresses are fetched.
    static std::string GetWebpBase64(const std::string& address);
    static void SetPictureWaitLimit(std::chrono::milliseconds limit);

    // Stores the picture of gift `id` unless it is already stored; concurrent
    // calls for one id download it once. True when the row exists afterwards.
    bool EnsureGiftImage(std::uint32_t id, const std::string& name, std::uint32_t price, const std::string& imageUrl);

    // Applies one catalogue reply body (the request completion calls it).
    void OnRoomGiftListResponse(const std::optional<std::string>& body, KnownIds knownIds);

private:
    void AddGift(const nlohmann::json& entry, KnownIds& knownIds);

    std::mutex inFlightMutex;
    std::unordered_set<std::uint32_t> inFlight;
};

Url MakeRoomGiftListUrl(std::uint64_t roomId, int parentAreaId, int areaId);
bool FetchRoomGiftList(const Url& url);
