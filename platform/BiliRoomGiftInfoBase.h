#pragma once

// The gift picture cache filler: loads the room's gift catalogue and stores
// one picture per gift id in the picture database (the missing pictures of a
// catalogue download a few at a time on the asynchronous client); also
// downloads single pictures for the gift commands.

#include "GiftImage.h"
#include "PictureFetchBackoff.h"
#include "Url.h"

#include <nlohmann/json_fwd.hpp>

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

class BiliRoomGiftInfoBase {
public:
    using KnownIds = std::unordered_set<std::uint32_t>;

    // Bodies above this size are treated as failed downloads.
    static constexpr std::size_t kMaxPictureBytes = 8 * 1024 * 1024;

    static BiliRoomGiftInfoBase& GetInstance();

    // Starts one catalogue load; false when the picture tables are not ready
    // or the picture database does not open (never throws: the room reply
    // that asks for it goes on).
    bool Init(const Url& url);

    // Base64 of the picture at `address`, or empty on any failure. Waits up
    // to 30 s (tests shorten it). Only http and https addresses are fetched.
    static std::string GetWebpBase64(const std::string& address);
    static void SetPictureWaitLimit(std::chrono::milliseconds limit);

    // Starts the download of gift `id`'s picture and returns at once. When a
    // download of that id is already under way (that download stores it), or
    // the address failed less than a minute ago, nothing more is done and
    // `onStored` is never called; otherwise `onStored` runs once on the
    // worker pool with whether the row was stored.
    void StartGiftImage(std::uint32_t id, const std::string& name, std::uint32_t price, const std::string& imageUrl,
                        std::function<void(bool stored)> onStored);

    // What a gift message does for its picture: StartGiftImage unless the
    // picture is known to be stored. The cheap tests come first (a download
    // of that id under way, its address failed recently), so a gift whose
    // picture host is down costs no database lookup. A lookup that fails
    // (another program holding the picture file's lock) fetches the picture
    // once: it is then kept in memory until the file takes it, and the gift's
    // next messages find it there. A picture database that does not open
    // (its key does not decipher) fetches nothing: the gift goes on without
    // its picture, and `onStored` is never called.
    void CacheGiftImage(std::uint32_t id, const std::string& name, std::uint32_t price, const std::string& imageUrl,
                        std::function<void(bool stored)> onStored);

    // Runs `then` at once when no download of gift `id` is under way, else
    // once that download ends (stored or not) or the picture wait limit
    // passes, whichever comes first, on the worker pool.
    void WhenGiftImageSettled(std::uint32_t id, std::function<void()> then);

    // Applies one catalogue reply body (the request completion calls it).
    void OnRoomGiftListResponse(const std::optional<std::string>& body, KnownIds knownIds);

private:
    using MissingGifts = std::deque<GiftImage>;
    // Picture downloads of one catalogue load at once.
    static constexpr std::size_t kCatalogueDownloads = 4;

    void AddGift(const nlohmann::json& entry, KnownIds& knownIds, MissingGifts& missing);
    // Starts the download of the next missing picture; its end starts the next.
    void DownloadNext(const std::shared_ptr<MissingGifts>& missing);
    // StartGiftImage; false when nothing was started (and `onStored` never runs).
    bool TryStartGiftImage(std::uint32_t id, const std::string& name, std::uint32_t price, const std::string& imageUrl,
                           std::function<void(bool stored)> onStored);

    // Claims the download of `id`; false when one is under way.
    bool Claim(std::uint32_t id);
    // Ends the download of `id` and runs whatever waited for it.
    void Settle(std::uint32_t id);

    std::mutex inFlightMutex_;
    // Downloads under way, with what waits for each one to end.
    std::unordered_map<std::uint32_t, std::vector<std::function<void()>>> inFlight_;
    // Picture addresses that just failed (a host down or refusing).
    PictureFetchBackoff failedPictures_;
};

Url MakeRoomGiftListUrl(std::uint64_t roomId, int parentAreaId, int areaId);
bool FetchRoomGiftList(const Url& url);
