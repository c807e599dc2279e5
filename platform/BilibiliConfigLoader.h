#pragma once

// The two platform requests behind the session values of BilibiliConfig:
// the account reply "/x/web-interface/nav" (login state, robot account and
// the WBI key images) and the room reply "/room/v1/Room/get_info" (the room
// owner and, in the same reply, whether the room is live). Install() makes
// them the loaders of BilibiliConfig::LoadUID and
// BilibiliConfig::LoadLiveAnchorUID, which block their caller, so never call
// them on the shared I/O thread; makes the account request the mix key's
// refresh, which nobody waits for; and answers the code registration's wait
// for the robot's own live room (its profile), which holds no thread. What
// an answer means (taken, not logged in, refused, not reached) is
// LookupAnswer's one rule.

#include "BilibiliConfig.h"
#include "LookupAnswer.h"
#include "User.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <source_location>
#include <string>

class BilibiliConfigLoader {
public:
    // Asks for the robot's user profile (its live room id) and returns at
    // once; `done` runs once with the profile, or empty on a failure, when
    // the request ends: also an answer that comes long after the profile's
    // own wait limit counts here.
    using ProfileDone = std::function<void(std::optional<User> profile)>;
    using ProfileLookupHook = std::function<void(std::uint64_t uid, ProfileDone done)>;
    // Every room reply the room lookup receives (empty: none) and whether it
    // named the owner, on the worker pool, also one that came after its
    // caller stopped waiting.
    using RoomReplyHook =
        std::function<void(std::uint64_t room, const std::optional<std::string>& body, bool ownerNamed)>;
    // What every account reply the account lookup receives means, on the
    // worker pool, also one that came after its caller stopped waiting; not
    // one asked with a login no longer in use.
    using AccountAnswerHook = std::function<void(const LookupAnswer& answer)>;
    // Whether a room lookup takes the answer of one already out.
    enum class Sharing {
        JoinOut,  // the lookup of the same room for the same account out now, if any
        AskAnew,  // a retry: the lookup out was given up on; later callers join this one
    };

    // From one ask of the robot's profile to the next while its live room is
    // awaited, as the account session's pause between two lookups.
    static constexpr std::chrono::seconds kProfileRetryPause{10};

    // Installs both loaders, the key's refresh and the robot room's wait
    // into BilibiliConfig; call once at start-up.
    static void Install();

    // GET the account reply and wait for its handling, at most `limit` (the
    // wait limit, 15 s by default, when none is given); a time-out logs
    // "future timeout" and is no answer. The handling of a late answer still runs.
    static LookupAnswer LookupAccount(std::optional<std::chrono::milliseconds> limit = std::nullopt,
                                      std::source_location caller = std::source_location::current());
    // LookupAccount taken.
    static bool LoadAccount(std::source_location caller = std::source_location::current());
    // GET the room reply for the configured room and wait for its handling
    // as LookupAccount does; once taken, also ask for the robot's profile,
    // whose answer (not waited for here) stores the robot's own live room
    // and whose failure changes nothing. A call while another thread's
    // lookup of the same room for the same account is out takes that one's
    // answer instead of asking again, unless it asks anew.
    static LookupAnswer LookupRoomOwner(std::optional<std::chrono::milliseconds> limit = std::nullopt,
                                        Sharing sharing = Sharing::JoinOut,
                                        std::source_location caller = std::source_location::current());
    // LookupRoomOwner taken.
    static bool LoadRoomOwner(std::source_location caller = std::source_location::current());
    // The code registration's wait for the robot's own live room of `uid`;
    // returns at once and holds no thread. `done` runs once: with the room
    // when it is known (at once), else when a profile answer names it,
    // whenever that comes (an ask out, one a start's room reply made, is
    // joined, not asked again); with 0 when the profile names no live room,
    // when the platform says the login is not valid (an account or room
    // answer "not logged in"), or once `uid` is no longer the logged-in
    // account (at once when an account answer names another one, else by
    // the next ask). Until then the profile is asked again one pause after
    // each ask: whatever fails is the platform out of reach (the robot's own
    // account exists while it is logged in).
    static void AwaitRobotRoom(std::uint64_t uid, BilibiliConfig::RobotRoomDone done);
    // The program's quit has begun: every wait for the robot's live room
    // ends now with 0 (its registration registers nothing), and so does
    // every later one at once; no profile is asked for them any more. A
    // registration whose room came before is the maker's already. Any thread.
    static void EndRobotRoomWaitsAtTheQuit();

    // The user-profile fetcher fills this at start-up; without it the
    // robot's own live room stays as it is.
    static void SetProfileLookupHook(ProfileLookupHook hook);
    // The window's room state listens here: one room reply carries the owner
    // and the live state.
    static void SetRoomReplyHook(RoomReplyHook hook);
    // The account session listens here: a late answer counts at once.
    static void SetAccountAnswerHook(AccountAnswerHook hook);
    // How long the lookups wait without a limit of their own (tests shorten it).
    static void SetAccountWaitLimit(std::chrono::milliseconds limit);
    static std::chrono::milliseconds WaitLimit();

private:
    // LookupRoomOwner's own asking.
    static LookupAnswer AskRoomOwner(std::chrono::milliseconds limit);
    // With a room reply that named the owner: asks for the robot's profile
    // unless its room is known or an ask for it is out.
    static void AskRobotProfile(std::uint64_t uid);
    // The robot room's wait asks again, or ends once nobody waits or the
    // account changed; on the clock's thread.
    static void AskRobotProfileAgain(std::uint64_t uid);
    // The login of `uid` is over: its waits end without a room.
    static void EndRobotRoomWaits(std::uint64_t uid);
    // An account answer named `loggedIn`: the waits of every other account
    // end at once without a room (their registrations give way to its own).
    static void EndRobotRoomWaitsBesides(std::uint64_t loggedIn);
    // Sends one profile request for `uid`, whose answer stores the room and
    // answers the waits for it.
    static void SendProfileRequest(std::uint64_t uid);
    static void OnRobotProfile(std::uint64_t uid, const std::optional<User>& robot);
    // The account request of the mix key's refresh: `answered` runs once
    // its reply was handled, or after the wait limit.
    static void AskAccount(std::function<void()> answered);
};
