#include "BiliRoomInfo.h"

#include "BiliRoomGiftInfoBase.h"
#include "Clock.h"
#include "Logger.h"
#include "PlatformRequest.h"
#include "PoolWaitCheck.h"

#include <nlohmann/json.hpp>

BiliRoomInfo::BiliRoomInfo(std::uint64_t roomId) : roomId_(roomId) {}

void BiliRoomInfo::SetRoomId(std::uint64_t id)
{
    std::lock_guard lock(mutex_);
    // Another room's state says nothing about this one: unknown until asked.
    if (roomId_ != id) state_ = Snapshot{};
    roomId_ = id;
}

std::uint64_t BiliRoomInfo::GetRoomId() const
{
    std::lock_guard lock(mutex_);
    return roomId_;
}

BiliRoomInfo::Snapshot BiliRoomInfo::Read() const
{
    std::lock_guard lock(mutex_);
    return state_;
}

std::uint64_t BiliRoomInfo::GetAttention() const { return Read().attention; }
std::uint64_t BiliRoomInfo::GetOnline() const { return Read().online; }
int BiliRoomInfo::GetParentAreaId() const { return Read().parentAreaId; }
int BiliRoomInfo::GetAreaId() const { return Read().areaId; }

void BiliRoomInfo::SetWaitLimit(std::chrono::milliseconds limit)
{
    std::lock_guard lock(mutex_);
    waitLimit_ = limit;
}

bool BiliRoomInfo::GetRoomInfo(const std::source_location& caller)
{
    PoolWaitCheck::Check("BiliRoomInfo::GetRoomInfo", caller);
    std::uint64_t room = 0;
    std::chrono::milliseconds limit{};
    {
        std::lock_guard lock(mutex_);
        room = roomId_;
        limit = waitLimit_;
    }
    const Url url = PlatformRequest::LiveApi("/room/v1/Room/get_info", {{"room_id", std::to_string(room)}});

    // The completion holds this object: a reply after the wait gave up is
    // still applied.
    auto future = PlatformRequest::GetHandled(
        url, url.GetTargetWithQuery(), PlatformRequest::For(BiliRequestKind::LiveApiRead, room),
        [self = shared_from_this(), room](const std::optional<std::string>& body) {
            return self->OnRoomInfoResponse(room, body);
        });
    if (future.wait_for(limit) != std::future_status::ready) {
        LOG_ERROR("Failed to get room info: timeout");
        return false;
    }
    return future.get();
}

bool BiliRoomInfo::OnRoomInfoResponse(std::uint64_t room, const std::optional<std::string>& body, bool ownerNamed)
{
    if (!body) {
        LOG_ERROR("Failed to get response");
        return false;
    }
    const auto reply = nlohmann::json::parse(*body, nullptr, /*allow_exceptions=*/false);
    if (reply.is_discarded()) {
        LOG_ERROR("Room info reply is not JSON");
        return false;
    }
    LOG_DEBUG("{}: {}", "roomInfoJson.dump(-1)", reply.dump(-1));

    if (!reply.is_object()) return false;
    if (!reply.contains("code") || !reply["code"].is_number_integer()) return false;
    if (!reply.contains("msg") || !reply["msg"].is_string()) return false;
    if (reply["code"].get<long long>() != 0) return false;
    if (reply["msg"].get<std::string>() != "ok") return false;
    if (!reply.contains("data") || !reply["data"].is_object()) return false;
    const auto& data = reply["data"];
    for (const char* field : {"attention", "online", "live_status", "parent_area_id", "area_id"})
        if (!data.contains(field) || !data[field].is_number_integer()) return false;

    Snapshot fresh;
    fresh.attention = data["attention"].get<std::uint64_t>();
    fresh.online = data["online"].get<std::uint64_t>();
    fresh.isLiving = data["live_status"].get<long long>() == 1;
    fresh.parentAreaId = data["parent_area_id"].get<int>();
    fresh.areaId = data["area_id"].get<int>();
    fresh.lastUpdate = Clock::Get().Now();

    {
        std::lock_guard lock(mutex_);
        // Asked before a switch, answered after it: not this room's state.
        if (roomId_ != room) {
            LOG_INFO("Room info reply for room {} dropped: the room is now {}", room, roomId_);
            return false;
        }
        state_ = fresh;
    }
    LOG_DEBUG("RoomId: {}, Attention: {}, Online: {}, IsLiving: {}, AreaParentId: {}, AreaId: {}", room,
              fresh.attention, fresh.online, fresh.isLiving, fresh.parentAreaId, fresh.areaId);

    FetchRoomGiftList(MakeRoomGiftListUrl(room, fresh.parentAreaId, fresh.areaId));
    std::lock_guard lock(listenerMutex_);
    if (onLiveState_) onLiveState_(fresh.isLiving, ownerNamed);
    return true;
}

void BiliRoomInfo::SetOnLiveState(std::function<void(bool living, bool ownerNamed)> listener)
{
    std::lock_guard lock(listenerMutex_);
    onLiveState_ = std::move(listener);
}

bool BiliRoomInfo::IsFresh(const Snapshot& snapshot) const
{
    return snapshot.lastUpdate != std::chrono::system_clock::time_point::min() &&
           snapshot.lastUpdate + kCacheLifetime >= Clock::Get().Now();
}

void BiliRoomInfo::Refresh()
{
    std::uint64_t room = 0;
    std::uint64_t number = 0;
    {
        std::lock_guard lock(mutex_);
        if (refreshingRoom_ == roomId_ && refreshingRoom_ != 0) return;
        room = refreshingRoom_ = roomId_;
        number = ++refreshNumber_;
    }
    const Url url = PlatformRequest::LiveApi("/room/v1/Room/get_info", {{"room_id", std::to_string(room)}});
    // The completion holds this object; the session's stage limits end a
    // silent host's request, so the next Refresh is never shut out for good.
    PlatformRequest::Get(url, url.GetTargetWithQuery(), PlatformRequest::For(BiliRequestKind::LiveApiRead, room),
                         [self = shared_from_this(), room, number](std::optional<std::string> body) {
                             {
                                 std::lock_guard lock(self->mutex_);
                                 if (self->refreshNumber_ == number) self->refreshingRoom_ = 0;
                             }
                             self->OnRoomInfoResponse(room, body);  // logs why a reply is not accepted
                         });
}

bool BiliRoomInfo::LivingFromCache()
{
    const Snapshot cached = Read();
    if (!IsFresh(cached) && StaleRefreshDue()) Refresh();
    return cached.isLiving;
}

// The state is asked for at every welcome: a host that fails at once would
// otherwise get a request for each of them.
bool BiliRoomInfo::StaleRefreshDue()
{
    const auto now = Clock::Get().Now();
    std::lock_guard lock(mutex_);
    if (staleRefreshRoom_ == roomId_ && now < staleRefreshAt_ + kRetryPause) return false;
    staleRefreshRoom_ = roomId_;
    staleRefreshAt_ = now;
    return true;
}

bool BiliRoomInfo::IsLiving(const std::source_location& caller)
{
    const Snapshot cached = Read();
    if (IsFresh(cached)) return cached.isLiving;

    if (!GetRoomInfo(caller)) {
        LOG_WARNING("Failed to get room info, using cached state: {}", cached.isLiving ? "living" : "not living");
        return cached.isLiving;
    }
    const bool living = Read().isLiving;
    LOG_DEBUG("Room info updated, isLiving: {} -> {}", cached.isLiving, living);
    return living;
}
