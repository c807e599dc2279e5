#pragma once

// What the platform's answer to a lookup the account depends on (the
// account reply, the room reply) means. One rule for all of them: only a
// definite "not logged in" (code -101, or a taken-apart reply saying
// isLogin false) ends a login; only a code saying that what was asked for
// does not exist (a room not found) ends its lookup; anything else is a
// platform out of reach, and the lookup is asked again: silence, a
// time-out, an HTTP or network error, a reply that is no JSON object with a
// code, and a code about the request rather than the thing asked for (-352
// "风控校验失败", -412 "请求被拦截", -799 "请求过于频繁", an overloaded
// server) or one not known to be about it.

#include <optional>
#include <string>

struct LookupAnswer {
    enum class Kind {
        Taken,        // answered and taken
        NotLoggedIn,  // the platform says the cookie is not logged in
        Refused,      // the platform says what was asked for does not exist
        NoAnswer,     // not reached, or no answer that counts yet
    };

    static constexpr int kNotLoggedInCode = -101;

    Kind kind = Kind::NoAnswer;
    int code = 0;         // the platform's code when it answered with one (0: none, or taken)
    std::string message;  // and its message (outside text: show it as plain text)

    // The rule. `body`: the reply (empty: no response, an HTTP error);
    // `taken`: whether the reply's handling took it.
    static LookupAnswer Of(const std::optional<std::string>& body, bool taken);
    static LookupAnswer NotReached() { return {}; }
    // The codes that say what was asked for does not exist: 1 ("未找到该房间",
    // the room reply's own), 60004 ("直播间不存在") and -404 ("啥都木有").
    static bool SaysNotFound(long long code);

    bool Reached() const { return kind != Kind::NoAnswer; }
};
