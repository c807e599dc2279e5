#include "BilibiliConfigLoader.h"

#include "BilibiliConfig.h"
#include "Hook.h"
#include "Logger.h"
#include "PlatformRequest.h"
#include "PoolWaitCheck.h"

#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <set>

namespace {

struct LoaderState {
    std::mutex mutex;  // guards accountWaitLimit
    std::chrono::milliseconds accountWaitLimit{15000};
    Hook<std::optional<User>(std::uint64_t uid)> profileLookup;
};

LoaderState& State()
{
    static LoaderState state;
    return state;
}

// The answers of a OnceScope on this thread: per room, whether its owner
// was found; the accounts whose profile was asked for.
struct OnceAnswers {
    std::map<std::uint64_t, bool> rooms;
    std::set<std::uint64_t> profiles;
};
thread_local std::optional<OnceAnswers> tOnce;

bool AskRoomOwner(std::uint64_t roomId, std::chrono::milliseconds limit)
{
    const Url url = PlatformRequest::LiveApi("/room/v1/Room/get_info", {{"room_id", std::to_string(roomId)}});
    LOG_DEBUG("{}: {}", "url.ToString()", url.ToString());
    auto done = PlatformRequest::GetHandled(
        url, url.GetTargetWithQuery(), PlatformRequest::For(BiliRequestKind::LiveApiRead, roomId),
        [](const std::optional<std::string>& body) { return BilibiliConfig::GetInstance().HandleRoomReply(body); });
    // The same limit as the account reply: the caller is the GUI thread.
    PoolWaitCheck::Check("BilibiliConfigLoader::LoadRoomOwner");
    if (done.wait_for(limit) != std::future_status::ready) {
        LOG_ERROR("future timeout");
        return false;
    }
    return done.get();
}

// The lookups running now, per room and account: a caller on another thread
// (a login's set-up and the code registration it started) takes the answer
// of the one already out instead of asking again.
struct InFlight {
    std::mutex mutex;
    std::map<std::pair<std::uint64_t, std::uint64_t>, std::shared_future<bool>> lookups;
};

InFlight& Running()
{
    static InFlight running;
    return running;
}

}  // namespace

void BilibiliConfigLoader::Install()
{
    BilibiliConfig::SetAccountLoadHook(&BilibiliConfigLoader::LoadAccount);
    BilibiliConfig::SetRoomOwnerLoadHook(&BilibiliConfigLoader::LoadRoomOwner);
}

bool BilibiliConfigLoader::LoadAccount()
{
    std::chrono::milliseconds limit;
    {
        std::lock_guard lock(State().mutex);
        limit = State().accountWaitLimit;
    }
    const Url url = PlatformRequest::Api("/x/web-interface/nav");
    auto done = PlatformRequest::GetHandled(
        url, url.GetTargetWithQuery(), PlatformRequest::For(BiliRequestKind::Nav),
        [](const std::optional<std::string>& body) { return BilibiliConfig::GetInstance().HandleAccountReply(body); });
    // On time-out the handling still runs when the answer comes later.
    PoolWaitCheck::Check("BilibiliConfigLoader::LoadAccount");
    if (done.wait_for(limit) != std::future_status::ready) {
        LOG_ERROR("future timeout");
        return false;
    }
    return done.get();
}

bool BilibiliConfigLoader::LoadRoomOwner()
{
    const auto key = std::pair(BilibiliConfig::GetInstance().GetRoomId(), BilibiliConfig::GetInstance().GetUid());
    if (tOnce && tOnce->rooms.contains(key.first)) return AskRoomOwnerOnce();
    std::promise<bool> mine;
    std::shared_future<bool> theirs;
    {
        std::lock_guard lock(Running().mutex);
        const auto found = Running().lookups.find(key);
        if (found != Running().lookups.end()) {
            theirs = found->second;
        } else {
            Running().lookups.emplace(key, mine.get_future().share());
        }
    }
    if (theirs.valid()) {
        // Bounded: the lookup out ends within its own limits.
        PoolWaitCheck::Check("BilibiliConfigLoader::LoadRoomOwner");
        const bool found = theirs.get();
        if (tOnce) {
            tOnce->rooms[key.first] = found;
            if (found) tOnce->profiles.insert(key.second);
        }
        return found;
    }
    bool found = false;
    try {
        found = AskRoomOwnerOnce();
    } catch (...) {
        std::lock_guard lock(Running().mutex);
        Running().lookups.erase(key);
        mine.set_value(false);
        throw;
    }
    std::lock_guard lock(Running().mutex);
    Running().lookups.erase(key);
    mine.set_value(found);
    return found;
}

bool BilibiliConfigLoader::AskRoomOwnerOnce()
{
    auto& platform = BilibiliConfig::GetInstance();
    const std::uint64_t roomId = platform.GetRoomId();
    std::chrono::milliseconds limit;
    {
        std::lock_guard lock(State().mutex);
        limit = State().accountWaitLimit;
    }
    bool found = false;
    if (tOnce && tOnce->rooms.contains(roomId)) {
        found = tOnce->rooms.at(roomId);
    } else {
        found = AskRoomOwner(roomId, limit);
        if (tOnce) tOnce->rooms[roomId] = found;
    }
    if (!found) return false;

    // The room belongs to the account it was looked up for, also when the
    // login changes meanwhile.
    const std::uint64_t uid = platform.GetUid();
    if (tOnce && !tOnce->profiles.insert(uid).second) return true;
    const auto robot = State().profileLookup.Call(uid);
    if (!robot) {
        LOG_WARNING("No user profile lookup: the robot's own live room is not refreshed");
        return true;
    }
    if (*robot) platform.SetRobotLiveRoomId(uid, (*robot)->GetRoomId());
    return true;
}

void BilibiliConfigLoader::SetProfileLookupHook(ProfileLookupHook hook) { State().profileLookup.Set(std::move(hook)); }

void BilibiliConfigLoader::SetAccountWaitLimit(std::chrono::milliseconds limit)
{
    std::lock_guard lock(State().mutex);
    State().accountWaitLimit = limit;
}

BilibiliConfigLoader::OnceScope::OnceScope() : outer_(!tOnce)
{
    if (outer_) tOnce.emplace();
}

BilibiliConfigLoader::OnceScope::~OnceScope()
{
    if (outer_) tOnce.reset();
}
