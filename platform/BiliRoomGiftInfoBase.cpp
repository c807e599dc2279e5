#include "BiliRoomGiftInfoBase.h"

#include "Base64.h"
#include "LogThrottle.h"
#include "Logger.h"
#include "PlatformRequest.h"
#include "ResourceDatabase.h"
#include "SharedThreadPool.h"
#include "TextBound.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <exception>
#include <memory>
#include <optional>

#include <boost/asio/steady_timer.hpp>

namespace {

std::atomic<long long> gPictureWaitMs{30000};

// A picture address, only over HTTP(S).
bool ParsePictureUrl(const std::string& address, Url& url)
{
    if (url.Parse(address) && (url.GetScheme() == "http" || url.GetScheme() == "https")) return true;
    LOG_THROTTLED(LogLevel::Warning, "{} 解析失败", url.ToString());
    return false;
}

// A downloaded picture as Base64; nothing when it is too large.
std::optional<std::string> PictureBase64(const std::string& body)
{
    if (body.size() > BiliRoomGiftInfoBase::kMaxPictureBytes) {
        LOG_THROTTLED(LogLevel::Error, "Picture of {} bytes is larger than {} bytes", body.size(),
                      BiliRoomGiftInfoBase::kMaxPictureBytes);
        return std::nullopt;
    }
    try {
        return Base64Encode(body);
    } catch (const std::exception& e) {
        LOG_THROTTLED(LogLevel::Error, "{}: {}", "e.what()", e.what());
        return std::nullopt;
    }
}

}  // namespace

BiliRoomGiftInfoBase& BiliRoomGiftInfoBase::GetInstance()
{
    static BiliRoomGiftInfoBase instance;
    return instance;
}

Url MakeRoomGiftListUrl(std::uint64_t roomId, int parentAreaId, int areaId)
{
    return PlatformRequest::LiveApi("/xlive/web-room/v1/giftPanel/roomGiftList",
                                    {{"platform", "pc"},
                                     {"room_id", std::to_string(roomId)},
                                     {"area_parent_id", std::to_string(parentAreaId)},
                                     {"area_id", std::to_string(areaId)}});
}

bool FetchRoomGiftList(const Url& url) { return BiliRoomGiftInfoBase::GetInstance().Init(url); }

bool BiliRoomGiftInfoBase::Init(const Url& url)
{
    KnownIds known;
    try {
        auto& database = ResourceDatabase::GetInstance();
        if (!database.CreateTables()) return false;
        for (const auto& gift : database.GetAllGifts()) known.insert(gift.id);
    } catch (const std::exception& e) {
        // The picture database did not open (its opening said why): the
        // catalogue is not loaded, and the room reply that asked for it goes
        // on. The next room reply tries again.
        LOG_THROTTLED(LogLevel::Warning, "The gift catalogue is not loaded: the picture database is closed ({})",
                      e.what());
        return false;
    }

    PlatformRequest::Get(url, url.GetTargetWithQuery(), PlatformRequest::For(BiliRequestKind::LiveApiRead, 0),
                         [this, known = std::move(known)](std::optional<std::string> body) mutable {
                             OnRoomGiftListResponse(body, std::move(known));
                         });
    return true;
}

void BiliRoomGiftInfoBase::OnRoomGiftListResponse(const std::optional<std::string>& body, KnownIds knownIds)
{
    if (!body) {
        LOG_ERROR("Failed to get response");
        return;
    }
    const auto reply = nlohmann::json::parse(*body, nullptr, /*allow_exceptions=*/false);
    if (!reply.is_object() || !reply.contains("code") || !reply["code"].is_number()) {
        LOG_ERROR("Gift catalogue reply is not a JSON object with a numeric code");
        return;
    }
    if (reply["code"].get<long long>() != 0) {
        LOG_ERROR("{}: {}", "giftInfoJson[\"message\"].dump(4)", reply.value("message", nlohmann::json()).dump(4));
        return;
    }
    auto missing = std::make_shared<MissingGifts>();
    try {
        const auto data = reply.find("data");
        if (data == reply.end() || data->is_null()) return;
        const auto config = data->find("gift_config");
        if (config == data->end() || config->is_null()) return;

        const auto walk = [&](const nlohmann::json& list) {
            if (!list.is_array()) return;
            for (const auto& entry : list) AddGift(entry, knownIds, *missing);
        };
        if (config->contains("room_config")) walk((*config)["room_config"]);
        if (config->contains("base_config") && (*config)["base_config"].contains("list"))
            walk((*config)["base_config"]["list"]);
    } catch (const std::exception& e) {
        LOG_ERROR("{}: {}", "e.what()", e.what());
    }
    // The pictures download on the asynchronous client, a few at a time: a
    // catalogue of hundreds on a slow host never holds a worker.
    for (std::size_t i = 0; i < kCatalogueDownloads; ++i) DownloadNext(missing);
}

void BiliRoomGiftInfoBase::AddGift(const nlohmann::json& entry, KnownIds& knownIds, MissingGifts& missing)
{
    try {
        const auto id = entry.at("id").get<std::uint32_t>();
        if (knownIds.count(id)) return;
        // Kept to the bound of a live message's gift name, as the file stores it.
        const auto name = TextBound::Stored(entry.at("name").get_ref<const std::string&>());
        const auto price = entry.at("price").get<std::uint32_t>();
        const auto gif = entry.at("gif").get<std::string>();
        // A gift listed twice in one reply is fetched once.
        knownIds.insert(id);
        missing.push_back(GiftImage{id, name, price, gif, {}});
    } catch (const std::exception& e) {
        LOG_ERROR("{}: {}", "e.what()", e.what());
    }
}

void BiliRoomGiftInfoBase::DownloadNext(const std::shared_ptr<MissingGifts>& missing)
{
    for (;;) {
        GiftImage gift;
        {
            std::lock_guard lock(inFlightMutex_);
            if (missing->empty()) return;
            gift = std::move(missing->front());
            missing->pop_front();
        }
        // Skipped at once: stored meanwhile, being fetched, or its address
        // failed lately. A gift whose lookup failed (another program holding
        // the file's lock) is left to the next catalogue load and to its own
        // gift messages: a whole catalogue is not fetched again for a lock.
        if (ResourceDatabase::GetInstance().FindGiftImage(gift.id) != ResourceDatabase::Presence::Missing) continue;
        const bool started = TryStartGiftImage(gift.id, gift.name, gift.price, gift.imageUrl,
                                               [this, missing](bool) { DownloadNext(missing); });
        if (started) return;
    }
}

bool BiliRoomGiftInfoBase::Claim(std::uint32_t id)
{
    std::lock_guard lock(inFlightMutex_);
    return inFlight_.try_emplace(id).second;
}

void BiliRoomGiftInfoBase::Settle(std::uint32_t id)
{
    std::vector<std::function<void()>> waiting;
    {
        std::lock_guard lock(inFlightMutex_);
        const auto found = inFlight_.find(id);
        if (found == inFlight_.end()) return;
        waiting = std::move(found->second);
        inFlight_.erase(found);
    }
    for (auto& then : waiting) then();
}

void BiliRoomGiftInfoBase::StartGiftImage(std::uint32_t id, const std::string& name, std::uint32_t price,
                                          const std::string& imageUrl, std::function<void(bool stored)> onStored)
{
    TryStartGiftImage(id, name, price, imageUrl, std::move(onStored));
}

bool BiliRoomGiftInfoBase::TryStartGiftImage(std::uint32_t id, const std::string& name, std::uint32_t price,
                                             const std::string& imageUrl, std::function<void(bool stored)> onStored)
{
    Url url;
    if (!ParsePictureUrl(imageUrl, url)) {
        if (onStored) onStored(false);
        return true;
    }
    if (failedPictures_.RecentlyFailed(imageUrl)) {
        LOG_DEBUG("{} failed recently; not fetched again yet", imageUrl);
        return false;
    }
    if (!Claim(id)) return false;
    PlatformRequest::Get(url, url.GetTargetWithQuery(), PlatformRequest::For(BiliRequestKind::Picture, 0),
                         [this, gift = GiftImage{id, name, price, imageUrl, {}},
                          onStored = std::move(onStored)](std::optional<std::string> body) mutable {
                             bool stored = false;
                             if (!body) {
                                 LOG_THROTTLED(LogLevel::Warning, "{} 获取失败", gift.imageUrl);
                             } else if (auto base64 = PictureBase64(*body)) {
                                 gift.imageBase64 = std::move(*base64);
                                 try {
                                     auto& database = ResourceDatabase::GetInstance();
                                     // A picture whose lookup failed is added: kept in memory behind a
                                     // lock, or found stored after all.
                                     stored = !database.IsGiftImageMissing(gift.id) || database.AddGift(gift) ||
                                              !database.IsGiftImageMissing(gift.id);
                                     if (!stored) LOG_THROTTLED(LogLevel::Error, "Failed to add gift: {}", gift.name);
                                 } catch (const std::exception& e) {
                                     LOG_THROTTLED(LogLevel::Error, "Failed to store the picture of gift {}: {}",
                                                   gift.name, e.what());
                                 }
                             }
                             failedPictures_.Finish(gift.imageUrl, stored);
                             Settle(gift.id);
                             if (onStored) onStored(stored);
                         });
    return true;
}

void BiliRoomGiftInfoBase::CacheGiftImage(std::uint32_t id, const std::string& name, std::uint32_t price,
                                          const std::string& imageUrl, std::function<void(bool stored)> onStored)
{
    if (imageUrl.empty() || failedPictures_.RecentlyFailed(imageUrl)) return;
    {
        std::lock_guard lock(inFlightMutex_);
        if (inFlight_.count(id)) return;
    }
    bool missing = false;
    try {
        missing = ResourceDatabase::GetInstance().IsGiftImageMissing(id);
    } catch (const std::exception& e) {
        // The picture database did not open (its opening said why): the gift
        // goes on without its picture, and the next one tries again.
        LOG_THROTTLED(LogLevel::Warning, "The picture of gift {} is not fetched: the picture database is closed ({})",
                      name, e.what());
        return;
    }
    if (missing) StartGiftImage(id, name, price, imageUrl, std::move(onStored));
}

void BiliRoomGiftInfoBase::WhenGiftImageSettled(std::uint32_t id, std::function<void()> then)
{
    // Whichever of the download's end and the time limit comes first runs `then`.
    struct Once {
        std::atomic<bool> done{false};
        std::function<void()> then;
        void Run()
        {
            if (!done.exchange(true)) then();
        }
    };
    auto once = std::make_shared<Once>();
    once->then = std::move(then);
    bool waiting = false;
    {
        std::lock_guard lock(inFlightMutex_);
        const auto found = inFlight_.find(id);
        if (found != inFlight_.end()) {
            found->second.push_back([once] { once->Run(); });
            waiting = true;
        }
    }
    if (!waiting) {
        once->Run();
        return;
    }
    auto timer = std::make_shared<boost::asio::steady_timer>(GetSharedThreadPool().get_executor(),
                                                             std::chrono::milliseconds(gPictureWaitMs.load()));
    timer->async_wait([timer, once](const boost::system::error_code& error) {
        if (error) return;
        try {
            once->Run();
        } catch (const std::exception& e) {
            LOG_ERROR("{}", e.what());
        }
    });
}

void BiliRoomGiftInfoBase::SetPictureWaitLimit(std::chrono::milliseconds limit) { gPictureWaitMs = limit.count(); }

std::string BiliRoomGiftInfoBase::GetWebpBase64(const std::string& address)
{
    Url url;
    if (!ParsePictureUrl(address, url)) return {};
    PlatformRequest::Headers headers = PlatformRequest::For(BiliRequestKind::Picture, 0);
    const auto result = PlatformRequest::GetAndWait(url, url.GetTargetWithQuery(), headers,
                                                    std::chrono::milliseconds(gPictureWaitMs.load()));
    if (result.timedOut) {
        LOG_ERROR("future timeout");
        return {};
    }
    if (!result.body) {
        LOG_ERROR("Failed to get response");
        return {};
    }
    return PictureBase64(*result.body).value_or(std::string());
}
