#pragma once

// The two platform requests behind the session values of BilibiliConfig:
// the account reply "/x/web-interface/nav" (login state, robot account and
// the WBI key images) and the room reply "/room/v1/Room/get_info" (the room
// owner). Install() makes them the loaders of BilibiliConfig::LoadUID and
// BilibiliConfig::LoadLiveAnchorUID; both block their caller, so never call
// them on the shared I/O thread.

#include "User.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>

class BilibiliConfigLoader {
public:
    // The robot's user profile (its live room id), waited for by the caller.
    using ProfileLookupHook = std::function<std::optional<User>(std::uint64_t uid)>;

    // Installs both loaders into BilibiliConfig; call once at start-up.
    static void Install();

    // GET the account reply and wait for its handling (15 s by default);
    // false on time-out ("future timeout") or when the handling failed.
    static bool LoadAccount();
    // GET the room reply for the configured room and wait for its handling
    // (15 s by default, as the account reply); on success also look up the
    // robot's own live room through the profile lookup, whose failure changes
    // nothing. A call while another thread's lookup of the same room for the
    // same account is out takes that one's answer instead of asking again.
    static bool LoadRoomOwner();

    // The user-profile fetcher fills this at start-up; without it the
    // robot's own live room stays as it is.
    static void SetProfileLookupHook(ProfileLookupHook hook);
    // How long LoadAccount and LoadRoomOwner wait (tests shorten it).
    static void SetAccountWaitLimit(std::chrono::milliseconds limit);

    // While one lives, LoadRoomOwner on its thread asks each room and each
    // account's profile once: a later call for the same room answers what
    // the first one found, failures included, without asking (and waiting)
    // again. An account's set-up holds one across its steps, some of which
    // need the room owner. Scopes nest; the outer one keeps the answers.
    class OnceScope {
    public:
        OnceScope();
        ~OnceScope();
        OnceScope(const OnceScope&) = delete;
        OnceScope& operator=(const OnceScope&) = delete;

    private:
        bool outer_ = false;
    };

private:
    // LoadRoomOwner's own asking, answered from this thread's OnceScope when it can.
    static bool AskRoomOwnerOnce();
};
