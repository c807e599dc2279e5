#pragma once

// A platform user's public profile as a User, from the signed
// "/x/space/wbi/acc/info" request: waited for (GetUserInfoByUid, for callers
// off the worker pool) or asked for without waiting (LookUp).

#include "Url.h"
#include "User.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

class BiliUserInfo : public std::enable_shared_from_this<BiliUserInfo> {
public:
    static constexpr std::chrono::seconds kWaitLimit{10};

    explicit BiliUserInfo(std::uint64_t uid);

    // The profile, or empty on failure; waits up to 10 s (plus a refresh of
    // the signing key). Never call it on the shared I/O thread, nor on the
    // worker pool (which the live messages share): use LookUp there.
    std::optional<User> GetUserInfoByUid();

    // Asks for the profile and returns at once. The request is signed on a
    // lane of its own (a refresh of the signing key may wait there, never on
    // the worker pool); `done` runs once on the worker pool with the profile,
    // or empty on failure or when no answer came within the wait limit.
    static void LookUp(std::uint64_t uid, std::function<void(std::optional<User>)> done);

    // Reads one reply body (the request completion calls it).
    static std::optional<User> OnUserInfoResponse(const std::optional<std::string>& body);

    static void SetWaitLimit(std::chrono::milliseconds limit);

private:
    Url requestUrl_;
};
