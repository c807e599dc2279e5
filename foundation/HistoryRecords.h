#pragma once

// The rows of the history database as plain values. Times are microseconds
// since 1970 (system clock); prices are thousandths of a yuan. The `User` of
// each record carries only uid and uname from the row.

#include "User.h"

#include <cstdint>
#include <string>

struct GiftData {
    std::int64_t timeStamp = 0;
    User sender;
    std::string giftName;
    std::int32_t giftPrice = 0;  // unit price
    std::int32_t giftCount = 0;
};

// The gift that came out of a blind box, and the box itself.
struct BlindBoxData {
    std::int64_t timeStamp = 0;
    User sender;
    std::string giftName;
    std::int32_t giftPrice = 0;
    std::int32_t giftCount = 0;
    std::string originalGiftName;
    std::int32_t originalGiftPrice = 0;
};

struct DanmakuData {
    std::int64_t timeStamp = 0;
    User sender;
    std::string content;
};

// A gift sender's cached avatar; all empty (timestamp 0, uid 0) when none.
struct SendGiftUserData {
    std::int64_t updateTimeStamp = 0;
    User sender;
    std::string faceURL;
    std::string faceBase64;
};

// A viewer's sign-in streak; all empty when the viewer never signed in.
struct SignInUserData {
    std::int64_t lastSignInTimeStamp = 0;
    User user;
    std::int32_t streakDays = 0;
};
