#pragma once

// A platform user's public profile as a User, from the signed
// "/x/space/wbi/acc/info" request: waited for (GetUserInfoByUid, for callers
// off the worker pool) or asked for without waiting (LookUp). The request is
// signed once the mix key is at hand (WithWbiMixKey): nothing waits for a
// refresh of the key but within the lookup's own limit. A request refused
// for its key (-352: the platform changed its keys) is signed again, once,
// with the key the account gives now, within the same limit.

#include "User.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <source_location>
#include <string>

template <typename T>
class OnceWithin;

class BiliUserInfo : public std::enable_shared_from_this<BiliUserInfo> {
public:
    static constexpr std::chrono::seconds kWaitLimit{10};

    explicit BiliUserInfo(std::uint64_t uid);

    // The profile, or empty on failure; waits up to 10 s in all, a refresh
    // of the signing key included. Never call it on the shared I/O thread,
    // nor on the worker pool (which the live messages share): use LookUp there.
    std::optional<User> GetUserInfoByUid(std::source_location caller = std::source_location::current());

    // Asks for the profile and returns at once; `done` runs once on the
    // worker pool with the profile, or empty on failure or when no answer
    // came within the wait limit (counted from here, a refresh of the signing
    // key included). Nothing waits on the way.
    static void LookUp(std::uint64_t uid, std::function<void(std::optional<User>)> done);

    // Reads one reply body (the request completion calls it).
    static std::optional<User> OnUserInfoResponse(const std::optional<std::string>& body);

    static void SetWaitLimit(std::chrono::milliseconds limit);

private:
    using Answer = OnceWithin<std::optional<User>>;
    // Signs and sends the request once the key is at hand; `answer` gets its reading.
    static void Ask(std::uint64_t uid, std::shared_ptr<Answer> answer);
    // The request signed with `mixKey`; one refused for its key (-352) is
    // signed again, once, with the key the account gives now.
    static void Send(std::uint64_t uid, std::shared_ptr<Answer> answer, const std::string& mixKey, bool signedAgain);

    std::uint64_t uid_;
};
