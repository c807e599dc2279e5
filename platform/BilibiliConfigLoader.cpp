#include "BilibiliConfigLoader.h"

#include "BiliRequestHeader.h"
#include "BilibiliConfig.h"
#include "Hook.h"
#include "Logger.h"
#include "OnceWithin.h"
#include "PlatformRequest.h"
#include "PoolWaitCheck.h"

#include <atomic>
#include <future>
#include <map>
#include <mutex>
#include <optional>

namespace {

struct LoaderState {
    std::mutex mutex;  // guards accountWaitLimit
    std::chrono::milliseconds accountWaitLimit{15000};
    Hook<void(std::uint64_t uid, BilibiliConfigLoader::ProfileDone done)> profileLookup;
    Hook<void(std::uint64_t room, const std::optional<std::string>& body, bool ownerNamed)> roomReply;
    Hook<void(const LookupAnswer& answer)> accountAnswer;
};

LoaderState& State()
{
    static LoaderState state;
    return state;
}

// GET `url`, handle its reply with `handle` whenever it comes, and wait at
// most `limit` for what the one rule makes of it.
LookupAnswer Ask(const Url& url, const PlatformRequest::Headers& headers, std::chrono::milliseconds limit,
                 std::function<bool(const std::optional<std::string>& body)> handle)
{
    auto answer = std::make_shared<std::promise<LookupAnswer>>();
    auto future = answer->get_future();
    PlatformRequest::Get(url, url.GetTargetWithQuery(), headers,
                         [answer, handle = std::move(handle)](std::optional<std::string> body) {
                             bool taken = false;
                             try {
                                 taken = handle(body);
                             } catch (const std::exception& e) {
                                 LOG_ERROR("{}: {}", "e.what()", e.what());
                             }
                             answer->set_value(LookupAnswer::Of(body, taken));
                         });
    if (future.wait_for(limit) != std::future_status::ready) {
        LOG_ERROR("future timeout");
        return LookupAnswer::NotReached();
    }
    return future.get();
}

// The lookups running now, per room and account: a caller on another thread
// (a login's set-up and the code registration it started) takes the answer
// of the one already out instead of asking again.
struct InFlight {
    struct Lookup {
        std::uint64_t number = 0;  // which lookup: one asked anew replaces the entry
        std::shared_future<LookupAnswer> answer;
    };
    std::mutex mutex;
    std::uint64_t asked = 0;
    std::map<std::pair<std::uint64_t, std::uint64_t>, Lookup> lookups;
};

InFlight& Running()
{
    static InFlight running;
    return running;
}

// The robot's profile lookups out, per account: a room lookup asks without
// waiting, the code registration waits for the answer.
struct ProfilesOut {
    std::mutex mutex;
    std::map<std::uint64_t, std::shared_future<void>> byUid;
};

ProfilesOut& Profiles()
{
    static ProfilesOut profiles;
    return profiles;
}

}  // namespace

void BilibiliConfigLoader::Install()
{
    BilibiliConfig::SetAccountLoadHook([](const std::source_location& caller) { return LoadAccount(caller); });
    BilibiliConfig::SetRoomOwnerLoadHook([](const std::source_location& caller) { return LoadRoomOwner(caller); });
    BilibiliConfig::SetAccountAskHook([](std::function<void()> answered) { AskAccount(std::move(answered)); });
}

void BilibiliConfigLoader::AskAccount(std::function<void()> answered)
{
    auto once = OnceWithin<bool>::Create([answered = std::move(answered)](bool) { answered(); });
    once->ExpireAfter(WaitLimit(), [] {
        LOG_ERROR("future timeout");
        return false;
    });
    const Url url = PlatformRequest::Api("/x/web-interface/nav");
    try {
        PlatformRequest::Get(url, url.GetTargetWithQuery(), PlatformRequest::For(BiliRequestKind::Nav),
                             [once](std::optional<std::string> body) {
                                 bool taken = false;
                                 try {
                                     taken = BilibiliConfig::GetInstance().HandleAccountReply(body);
                                 } catch (const std::exception& e) {
                                     LOG_ERROR("{}: {}", "e.what()", e.what());
                                 }
                                 once->Deliver(taken);
                             });
    } catch (const std::exception& e) {
        LOG_ERROR("The account request was not sent: {}", e.what());
        once->Deliver(false);
    }
}

std::chrono::milliseconds BilibiliConfigLoader::WaitLimit()
{
    std::lock_guard lock(State().mutex);
    return State().accountWaitLimit;
}

LookupAnswer BilibiliConfigLoader::LookupAccount(std::optional<std::chrono::milliseconds> limit,
                                                 std::source_location caller)
{
    PoolWaitCheck::Check("BilibiliConfigLoader::LookupAccount", caller);
    // The login this request asks about: an answer that comes once another
    // login is in use (a scan confirmed meanwhile) says nothing of that one.
    const std::string session = BiliRequestHeader::GetInstance().GetCookie().SESSDATA;
    return Ask(PlatformRequest::Api("/x/web-interface/nav"), PlatformRequest::For(BiliRequestKind::Nav),
               limit.value_or(WaitLimit()), [session](const std::optional<std::string>& body) {
                   const bool taken = BilibiliConfig::GetInstance().HandleAccountReply(body);
                   if (BiliRequestHeader::GetInstance().GetCookie().SESSDATA == session)
                       State().accountAnswer.Call(LookupAnswer::Of(body, taken));
                   return taken;
               });
}

bool BilibiliConfigLoader::LoadAccount(std::source_location caller)
{
    return LookupAccount(std::nullopt, caller).kind == LookupAnswer::Kind::Taken;
}

bool BilibiliConfigLoader::LoadRoomOwner(std::source_location caller)
{
    PoolWaitCheck::Check("BilibiliConfigLoader::LookupRoomOwner", caller);
    auto& platform = BilibiliConfig::GetInstance();
    const std::uint64_t uid = platform.GetUid();
    // A profile lookup out means a room reply just named the owner: that
    // answer stands, and the profile's is what the caller wants to know.
    if (WaitForRobotProfile(uid) && platform.GetRobotLiveRoomId(uid) != 0) return true;
    if (LookupRoomOwner(std::nullopt, Sharing::JoinOut, caller).kind != LookupAnswer::Kind::Taken) return false;
    WaitForRobotProfile(platform.GetUid());
    return true;
}

LookupAnswer BilibiliConfigLoader::LookupRoomOwner(std::optional<std::chrono::milliseconds> limit, Sharing sharing,
                                                   std::source_location caller)
{
    PoolWaitCheck::Check("BilibiliConfigLoader::LookupRoomOwner", caller);
    const std::chrono::milliseconds wait = limit.value_or(WaitLimit());
    const auto key = std::pair(BilibiliConfig::GetInstance().GetRoomId(), BilibiliConfig::GetInstance().GetUid());
    std::promise<LookupAnswer> mine;
    std::shared_future<LookupAnswer> theirs;
    std::uint64_t ours = 0;
    {
        std::lock_guard lock(Running().mutex);
        const auto found = Running().lookups.find(key);
        if (found != Running().lookups.end() && sharing == Sharing::JoinOut) {
            theirs = found->second.answer;
        } else {
            ours = ++Running().asked;
            Running().lookups.insert_or_assign(key, InFlight::Lookup{ours, mine.get_future().share()});
        }
    }
    if (theirs.valid()) {
        // Bounded: the lookup out ends within its own limit.
        if (theirs.wait_for(wait) != std::future_status::ready) return LookupAnswer::NotReached();
        return theirs.get();
    }
    // Only this lookup's own entry goes: a later one asked anew may have replaced it.
    const auto finish = [&key, ours, &mine](const LookupAnswer& answer) {
        std::lock_guard lock(Running().mutex);
        const auto found = Running().lookups.find(key);
        if (found != Running().lookups.end() && found->second.number == ours) Running().lookups.erase(found);
        mine.set_value(answer);
    };
    LookupAnswer answer;
    try {
        answer = AskRoomOwner(wait);
    } catch (...) {
        finish(LookupAnswer::NotReached());
        throw;
    }
    finish(answer);
    return answer;
}

LookupAnswer BilibiliConfigLoader::AskRoomOwner(std::chrono::milliseconds limit)
{
    auto& platform = BilibiliConfig::GetInstance();
    const std::uint64_t roomId = platform.GetRoomId();
    const Url url = PlatformRequest::LiveApi("/room/v1/Room/get_info", {{"room_id", std::to_string(roomId)}});
    LOG_DEBUG("{}: {}", "url.ToString()", url.ToString());
    const LookupAnswer answer = Ask(url, PlatformRequest::For(BiliRequestKind::LiveApiRead, roomId), limit,
                                    [roomId](const std::optional<std::string>& body) {
                                        const bool taken = BilibiliConfig::GetInstance().HandleRoomReply(body, roomId);
                                        State().roomReply.Call(roomId, body, taken);
                                        return taken;
                                    });
    if (answer.kind == LookupAnswer::Kind::Taken) AskRobotProfile(platform.GetUid());
    return answer;
}

void BilibiliConfigLoader::AskRobotProfile(std::uint64_t uid)
{
    auto answered = std::make_shared<std::promise<void>>();
    {
        std::lock_guard lock(Profiles().mutex);
        // The one out answers this ask too; its entry goes only with its answer.
        if (!Profiles().byUid.emplace(uid, answered->get_future().share()).second) return;
    }
    auto finished = std::make_shared<std::atomic<bool>>(false);
    const auto done = [uid, answered, finished] {
        if (finished->exchange(true)) return;
        {
            std::lock_guard lock(Profiles().mutex);
            Profiles().byUid.erase(uid);
        }
        answered->set_value();
    };
    // The room belongs to the account it was looked up for, also when the
    // login changes meanwhile.
    bool asked = false;
    try {
        asked = State().profileLookup.Call(uid, [uid, done](std::optional<User> robot) {
            if (robot) BilibiliConfig::GetInstance().SetRobotLiveRoomId(uid, robot->GetRoomId());
            done();
        });
    } catch (const std::exception& e) {
        LOG_ERROR("The robot's profile was not asked for: {}", e.what());
    }
    if (!asked) {
        LOG_WARNING("No user profile lookup: the robot's own live room is not refreshed");
        done();
    }
}

bool BilibiliConfigLoader::WaitForRobotProfile(std::uint64_t uid)
{
    // The profile may have been asked late in the room's wait: its wait
    // counts from here, as the lookup's own (shorter) limit counts from its ask.
    std::shared_future<void> out;
    {
        std::lock_guard lock(Profiles().mutex);
        const auto found = Profiles().byUid.find(uid);
        if (found == Profiles().byUid.end()) return false;
        out = found->second;
    }
    if (out.wait_for(WaitLimit()) == std::future_status::ready) return true;
    LOG_WARNING("The robot's profile did not answer in time: its own live room is stored when it does");
    return false;
}

void BilibiliConfigLoader::SetProfileLookupHook(ProfileLookupHook hook) { State().profileLookup.Set(std::move(hook)); }

void BilibiliConfigLoader::SetRoomReplyHook(RoomReplyHook hook) { State().roomReply.Set(std::move(hook)); }

void BilibiliConfigLoader::SetAccountAnswerHook(AccountAnswerHook hook) { State().accountAnswer.Set(std::move(hook)); }

void BilibiliConfigLoader::SetAccountWaitLimit(std::chrono::milliseconds limit)
{
    std::lock_guard lock(State().mutex);
    State().accountWaitLimit = limit;
}
