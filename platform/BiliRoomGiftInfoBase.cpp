#include "BiliRoomGiftInfoBase.h"

#include "Base64.h"
#include "Logger.h"
#include "PlatformRequest.h"
#include "ResourceDatabase.h"

#include <nlohmann/json.hpp>

#include <atomic>

namespace {

std::atomic<long long> gPictureWaitMs{30000};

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
    auto& database = ResourceDatabase::GetInstance();
    if (!database.CreateTables()) return false;
    KnownIds known;
    for (const auto& gift : database.GetAllGifts()) known.insert(gift.id);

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
    try {
        const auto data = reply.find("data");
        if (data == reply.end() || data->is_null()) return;
        const auto config = data->find("gift_config");
        if (config == data->end() || config->is_null()) return;

        const auto walk = [&](const nlohmann::json& list) {
            if (!list.is_array()) return;
            for (const auto& entry : list) AddGift(entry, knownIds);
        };
        if (config->contains("room_config")) walk((*config)["room_config"]);
        if (config->contains("base_config") && (*config)["base_config"].contains("list"))
            walk((*config)["base_config"]["list"]);
    } catch (const std::exception& e) {
        LOG_ERROR("{}: {}", "e.what()", e.what());
    }
}

void BiliRoomGiftInfoBase::AddGift(const nlohmann::json& entry, KnownIds& knownIds)
{
    try {
        const auto id = entry.at("id").get<std::uint32_t>();
        if (knownIds.count(id)) return;
        const auto name = entry.at("name").get<std::string>();
        const auto price = entry.at("price").get<std::uint32_t>();
        const auto gif = entry.at("gif").get<std::string>();
        // A gift listed twice in one reply is stored once.
        if (EnsureGiftImage(id, name, price, gif)) knownIds.insert(id);
    } catch (const std::exception& e) {
        LOG_ERROR("{}: {}", "e.what()", e.what());
    }
}

bool BiliRoomGiftInfoBase::EnsureGiftImage(std::uint32_t id, const std::string& name, std::uint32_t price,
                                           const std::string& imageUrl)
{
    auto& database = ResourceDatabase::GetInstance();
    {
        // Another thread already fetching this picture will store it.
        std::lock_guard lock(inFlightMutex);
        if (!inFlight.insert(id).second) return false;
    }
    struct Release {
        BiliRoomGiftInfoBase* self;
        std::uint32_t id;
        ~Release()
        {
            std::lock_guard lock(self->inFlightMutex);
            self->inFlight.erase(id);
        }
    } release{this, id};

    if (!database.IsGiftImageMissing(id)) return true;
    const std::string base64 = GetWebpBase64(imageUrl);
    if (base64.empty()) {
        LOG_WARNING("{} 获取失败", imageUrl);
        return false;
    }
    if (!database.AddGift(GiftImage{id, name, price, imageUrl, base64})) {
        LOG_ERROR("Failed to add gift: {}", name);
        return false;
    }
    return true;
}

void BiliRoomGiftInfoBase::SetPictureWaitLimit(std::chrono::milliseconds limit) { gPictureWaitMs = limit.count(); }

std::string BiliRoomGiftInfoBase::GetWebpBase64(const std::string& address)
{
    Url url;
    if (!url.Parse(address) || (url.GetScheme() != "http" && url.GetScheme() != "https")) {
        LOG_WARNING("{} 解析失败", url.ToString());
        return {};
    }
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
    if (result.body->size() > kMaxPictureBytes) {
        LOG_ERROR("Picture of {} bytes is larger than {} bytes", result.body->size(), kMaxPictureBytes);
        return {};
    }
    try {
        return Base64Encode(*result.body);
    } catch (const std::exception& e) {
        LOG_ERROR("{}: {}", "e.what()", e.what());
        return {};
    }
}
