#include "BilibiliConfigLoader.h"

#include "BiliRequestHeader.h"
#include "BilibiliConfig.h"
#include "Clock.h"
#include "Hook.h"
#include "LogThrottle.h"
#include "Logger.h"
#include "OnceWithin.h"
#include "PlatformRequest.h"
#include "PoolWaitCheck.h"
#include "SharedThreadPool.h"

#include <boost/asio/post.hpp>

#include <algorithm>
#include <atomic>
#include <future>
#include <iterator>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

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

// The robot's own live room, per account, while it is not known: who
// waits for it (the code registrations) and the profile asks out for it.
struct RobotRooms {
    struct Account {
        std::vector<BilibiliConfig::RobotRoomDone> waiting;
        std::size_t out = 0;                     // asks not answered yet
        Clock::SteadyTime askedAt{};             // the last ask
        std::shared_ptr<ScheduledCall> nextAsk;  // while somebody waits
    };
    std::mutex mutex;
    std::map<std::uint64_t, Account> byUid;
    // The program quits: no room is awaited any more, nor asked for.
    bool quitting = false;
};

RobotRooms& Rooms()
{
    static auto* const rooms = new RobotRooms;  // answers may come during the process's end
    return *rooms;
}

void AnswerWaits(std::vector<BilibiliConfig::RobotRoomDone> waiting, std::uint64_t roomId)
{
    for (auto& done : waiting) {
        try {
            done(roomId);
        } catch (const std::exception& e) {
            LOG_ERROR("A wait for the robot's live room failed: {}", e.what());
        }
    }
}

}  // namespace

void BilibiliConfigLoader::Install()
{
    BilibiliConfig::SetAccountLoadHook([](const std::source_location& caller) { return LoadAccount(caller); });
    BilibiliConfig::SetRoomOwnerLoadHook([](const std::source_location& caller) { return LoadRoomOwner(caller); });
    BilibiliConfig::SetAccountAskHook([](std::function<void()> answered) { AskAccount(std::move(answered)); });
    BilibiliConfig::SetRobotRoomHook(
        [](std::uint64_t uid, BilibiliConfig::RobotRoomDone done) { AwaitRobotRoom(uid, std::move(done)); });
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
                                     if (taken) EndRobotRoomWaitsBesides(BilibiliConfig::GetInstance().GetUid());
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
    const std::uint64_t uid = BilibiliConfig::GetInstance().GetUid();
    return Ask(PlatformRequest::Api("/x/web-interface/nav"), PlatformRequest::For(BiliRequestKind::Nav),
               limit.value_or(WaitLimit()), [session, uid](const std::optional<std::string>& body) {
                   const bool taken = BilibiliConfig::GetInstance().HandleAccountReply(body);
                   // The account named now is the only one whose room a registration may await.
                   if (taken) EndRobotRoomWaitsBesides(BilibiliConfig::GetInstance().GetUid());
                   if (BiliRequestHeader::GetInstance().GetCookie().SESSDATA == session) {
                       const LookupAnswer answer = LookupAnswer::Of(body, taken);
                       if (answer.kind == LookupAnswer::Kind::NotLoggedIn) EndRobotRoomWaits(uid);
                       State().accountAnswer.Call(answer);
                   }
                   return taken;
               });
}

bool BilibiliConfigLoader::LoadAccount(std::source_location caller)
{
    return LookupAccount(std::nullopt, caller).kind == LookupAnswer::Kind::Taken;
}

bool BilibiliConfigLoader::LoadRoomOwner(std::source_location caller)
{
    return LookupRoomOwner(std::nullopt, Sharing::JoinOut, caller).kind == LookupAnswer::Kind::Taken;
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
    const std::uint64_t uid = platform.GetUid();
    const LookupAnswer answer = Ask(url, PlatformRequest::For(BiliRequestKind::LiveApiRead, roomId), limit,
                                    [roomId, uid](const std::optional<std::string>& body) {
                                        const bool taken = BilibiliConfig::GetInstance().HandleRoomReply(body, roomId);
                                        State().roomReply.Call(roomId, body, taken);
                                        if (LookupAnswer::Of(body, taken).kind == LookupAnswer::Kind::NotLoggedIn)
                                            EndRobotRoomWaits(uid);
                                        return taken;
                                    });
    if (answer.kind == LookupAnswer::Kind::Taken) AskRobotProfile(platform.GetUid());
    return answer;
}

void BilibiliConfigLoader::AskRobotProfile(std::uint64_t uid)
{
    {
        std::lock_guard lock(Rooms().mutex);
        if (BilibiliConfig::GetInstance().GetRobotLiveRoomId(uid) != 0) return;
        auto& account = Rooms().byUid[uid];
        if (account.out > 0) return;  // the ask out (a code registration's) answers this too
        ++account.out;
        account.askedAt = Clock::Get().SteadyNow();
    }
    SendProfileRequest(uid);
}

void BilibiliConfigLoader::AwaitRobotRoom(std::uint64_t uid, BilibiliConfig::RobotRoomDone done)
{
    auto& platform = BilibiliConfig::GetInstance();
    bool ask = false;
    {
        std::unique_lock lock(Rooms().mutex);
        // Read under the lock: a profile answer stores the room before it
        // takes the waits, so this one is either answered here or there.
        if (Rooms().quitting) {
            lock.unlock();
            LOG_WARNING("The program quits: the robot's live room is not awaited, no authorization code is registered");
            return AnswerWaits({std::move(done)}, 0);
        }
        const std::uint64_t known = platform.GetRobotLiveRoomId(uid);
        if (known != 0 || platform.GetUid() != uid) {
            lock.unlock();
            if (known == 0) LOG_WARNING("The robot's live room is not awaited: its account is no longer logged in");
            return AnswerWaits({std::move(done)}, known);
        }
        auto& account = Rooms().byUid[uid];
        account.waiting.push_back(std::move(done));
        if (account.nextAsk) return;  // the asking goes on
        const auto now = Clock::Get().SteadyNow();
        Clock::Duration untilNext = kProfileRetryPause;
        if (account.out > 0) {
            // The ask out (with a start's room reply) may answer yet: the next one a pause after it.
            untilNext = std::max(account.askedAt + kProfileRetryPause - now, Clock::Duration::zero());
        } else {
            ++account.out;
            account.askedAt = now;
            ask = true;
        }
        account.nextAsk = Clock::Get().Schedule(untilNext, [uid] { AskRobotProfileAgain(uid); });
    }
    if (ask) SendProfileRequest(uid);
}

void BilibiliConfigLoader::AskRobotProfileAgain(std::uint64_t uid)
{
    std::vector<BilibiliConfig::RobotRoomDone> dropped;
    {
        std::lock_guard lock(Rooms().mutex);
        auto& account = Rooms().byUid[uid];
        account.nextAsk.reset();
        if (account.waiting.empty() || Rooms().quitting) return;
        if (BilibiliConfig::GetInstance().GetUid() == uid) {
            LOG_THROTTLED(LogLevel::Warning, "The robot's profile has not named its live room yet: asking again");
            ++account.out;
            account.askedAt = Clock::Get().SteadyNow();
            account.nextAsk = Clock::Get().Schedule(kProfileRetryPause, [uid] { AskRobotProfileAgain(uid); });
        } else {
            dropped.swap(account.waiting);
        }
    }
    if (!dropped.empty()) {
        LOG_WARNING("Another account is logged in: the robot's live room is no longer awaited");
        return AnswerWaits(std::move(dropped), 0);
    }
    // The clock's thread must not be held up: the request is made on the pool.
    boost::asio::post(GetSharedThreadPool(), [uid] { SendProfileRequest(uid); });
}

void BilibiliConfigLoader::EndRobotRoomWaits(std::uint64_t uid)
{
    std::vector<BilibiliConfig::RobotRoomDone> ended;
    {
        std::lock_guard lock(Rooms().mutex);
        const auto found = Rooms().byUid.find(uid);
        if (found == Rooms().byUid.end() || found->second.waiting.empty()) return;
        ended.swap(found->second.waiting);
        if (found->second.nextAsk) found->second.nextAsk->Cancel();
        found->second.nextAsk.reset();
    }
    LOG_WARNING("The platform says the login is not valid: the robot's live room is no longer awaited");
    AnswerWaits(std::move(ended), 0);
}

void BilibiliConfigLoader::EndRobotRoomWaitsAtTheQuit()
{
    std::vector<BilibiliConfig::RobotRoomDone> ended;
    {
        std::lock_guard lock(Rooms().mutex);
        Rooms().quitting = true;
        for (auto& [uid, account] : Rooms().byUid) {
            std::move(account.waiting.begin(), account.waiting.end(), std::back_inserter(ended));
            account.waiting.clear();
            if (account.nextAsk) account.nextAsk->Cancel();
            account.nextAsk.reset();
        }
    }
    if (ended.empty()) return;
    LOG_WARNING("The program quits: the robot's live room is no longer awaited, no authorization code is registered");
    AnswerWaits(std::move(ended), 0);
}

void BilibiliConfigLoader::EndRobotRoomWaitsBesides(std::uint64_t loggedIn)
{
    std::vector<BilibiliConfig::RobotRoomDone> ended;
    {
        std::lock_guard lock(Rooms().mutex);
        for (auto& [uid, account] : Rooms().byUid) {
            if (uid == loggedIn || account.waiting.empty()) continue;
            std::move(account.waiting.begin(), account.waiting.end(), std::back_inserter(ended));
            account.waiting.clear();
            if (account.nextAsk) account.nextAsk->Cancel();
            account.nextAsk.reset();
        }
    }
    if (ended.empty()) return;
    LOG_WARNING("Another account is logged in: the robot's live room is no longer awaited");
    AnswerWaits(std::move(ended), 0);
}

void BilibiliConfigLoader::SendProfileRequest(std::uint64_t uid)
{
    bool asked = false;
    try {
        asked = State().profileLookup.Call(uid, [uid](std::optional<User> robot) { OnRobotProfile(uid, robot); });
    } catch (const std::exception& e) {
        LOG_ERROR("The robot's profile was not asked for: {}", e.what());
    }
    if (asked) return;
    LOG_WARNING("No user profile lookup: the robot's own live room is not refreshed");
    std::lock_guard lock(Rooms().mutex);
    auto& account = Rooms().byUid[uid];
    if (account.out > 0) --account.out;
}

void BilibiliConfigLoader::OnRobotProfile(std::uint64_t uid, const std::optional<User>& robot)
{
    // A profile naming another account is no answer for this one: its room
    // is another streamer's, where no code of ours may go.
    const bool own = robot && robot->GetUid() == uid;
    if (robot && !own)
        LOG_THROTTLED(LogLevel::Warning, "The robot's profile named another account ({}): its room is not taken",
                      robot->GetUid());
    // The room belongs to the account it was looked up for; a late answer
    // for an account logged out meanwhile does not replace the room of the
    // one logged in now. Stored before the waits are taken.
    auto& platform = BilibiliConfig::GetInstance();
    if (own && platform.GetUid() == uid) platform.SetRobotLiveRoomId(uid, robot->GetRoomId());
    std::vector<BilibiliConfig::RobotRoomDone> waiting;
    {
        std::lock_guard lock(Rooms().mutex);
        auto& account = Rooms().byUid[uid];
        if (account.out > 0) --account.out;
        if (!own) return;  // the wait, if any, asks again at its pause
        waiting.swap(account.waiting);
        if (account.nextAsk) account.nextAsk->Cancel();
        account.nextAsk.reset();
    }
    AnswerWaits(std::move(waiting), robot->GetRoomId());
}

void BilibiliConfigLoader::SetProfileLookupHook(ProfileLookupHook hook) { State().profileLookup.Set(std::move(hook)); }

void BilibiliConfigLoader::SetRoomReplyHook(RoomReplyHook hook) { State().roomReply.Set(std::move(hook)); }

void BilibiliConfigLoader::SetAccountAnswerHook(AccountAnswerHook hook) { State().accountAnswer.Set(std::move(hook)); }

void BilibiliConfigLoader::SetAccountWaitLimit(std::chrono::milliseconds limit)
{
    std::lock_guard lock(State().mutex);
    State().accountWaitLimit = limit;
}
