#pragma once

// What the platform's answer to a lookup the account depends on (the
// account reply, the room reply) means. One rule for all of them: only a
// definite "not logged in" (code -101, or a taken-apart reply saying
// isLogin false) ends a login; an error code is the platform's word on the
// request (a room not found); anything else (silence, a time-out, an HTTP or
// network error, a reply that is no JSON object with a code) is a platform
// out of reach, and the lookup is asked again.

#include <optional>
#include <string>

struct LookupAnswer {
    enum class Kind {
        Taken,        // answered and taken
        NotLoggedIn,  // the platform says the cookie is not logged in
        Refused,      // the platform answered with another error code
        NoAnswer,     // not reached, or no answer that counts yet
    };

    static constexpr int kNotLoggedInCode = -101;

    Kind kind = Kind::NoAnswer;
    int code = 0;         // the platform's code of a refusal
    std::string message;  // and its message (outside text: show it as plain text)

    // The rule. `body`: the reply (empty: no response, an HTTP error);
    // `taken`: whether the reply's handling took it.
    static LookupAnswer Of(const std::optional<std::string>& body, bool taken);
    static LookupAnswer NotReached() { return {}; }

    bool Reached() const { return kind != Kind::NoAnswer; }
};
