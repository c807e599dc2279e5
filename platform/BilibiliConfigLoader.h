#pragma once

// The two platform requests behind the session values of BilibiliConfig:
// the account reply "/x/web-interface/nav" (login state, robot account and
// the WBI key images) and the room reply "/room/v1/Room/get_info" (the room
// owner and, in the same reply, whether the room is live). Install() makes
// them the loaders of BilibiliConfig::LoadUID and
// BilibiliConfig::LoadLiveAnchorUID, which block their caller, so never call
// them on the shared I/O thread; and makes the account request the mix key's
// refresh, which nobody waits for. What an answer means (taken, not logged
// in, refused, not reached) is LookupAnswer's one rule.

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
    // once; `done` runs once with the profile, or empty on a failure or
    // once the profile's own wait limit passed.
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

    // Installs both loaders and the key's refresh into BilibiliConfig; call
    // once at start-up.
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
    // LookupRoomOwner taken; for its caller, the code registration, which
    // reads the robot's own live room, it also waits for the profile out for
    // the account, the room reply and the profile each within the wait
    // limit (the profile's own limit ends it sooner). A profile that was out
    // already (a room reply just named the owner) and names the room answers
    // it without a second room request.
    static bool LoadRoomOwner(std::source_location caller = std::source_location::current());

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
    // Asks for the robot's profile unless a lookup for `uid` is out already.
    static void AskRobotProfile(std::uint64_t uid);
    // Waits until the profile lookup out for `uid` (if any) answered, at
    // most the wait limit; true when one was out and answered.
    static bool WaitForRobotProfile(std::uint64_t uid);
    // The account request of the mix key's refresh: `answered` runs once
    // its reply was handled, or after the wait limit.
    static void AskAccount(std::function<void()> answered);
};
