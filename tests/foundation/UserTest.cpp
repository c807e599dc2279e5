#include "LogCapture.h"
#include "LogThrottle.h"
#include "ManualClock.h"
#include "ScopedClock.h"
#include "User.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

TEST(UserTest, DefaultAndFullConstructorPrint)
{
    User empty;
    EXPECT_EQ(empty.ToString(), "uid: 0, uname: , guardLevel: 0, medalLevel: 0, level: 0, fanCount: 0, guardCount: 0");

    User full(5000000000ULL, "名字", 2, 20, 7, 8, "https://face", 21);
    EXPECT_EQ(full.ToString(),
              "uid: 5000000000, uname: 名字, guardLevel: 2, medalLevel: 21, level: 20, fanCount: 7, guardCount: 8");
    EXPECT_EQ(full.GetContribution(), 0u);
    EXPECT_EQ(full.GetRoomId(), 0u);
    EXPECT_EQ(full.GetGuardLevelName(), "提督");
    EXPECT_GE(full.GetTimestamp(), empty.GetTimestamp());
    User copy = full;
    EXPECT_EQ(copy.GetTimestamp(), full.GetTimestamp());
}

TEST(UserTest, GuardLevelRangeAndNames)
{
    ManualClock clock;  // still: the lines below fall within one second
    const ScopedClock installed{clock};
    LogCapture log;
    User user;
    user.SetGuardLevel(3);
    EXPECT_EQ(user.GetGuardLevel(), 3u);
    EXPECT_TRUE(user.IsGuard());
    user.SetGuardLevel(4);
    EXPECT_EQ(user.GetGuardLevel(), 3u);
    EXPECT_TRUE(log.Contains(LogLevel::Error, "Invalid guard level: 4"));
    // One a message: the next within the second is held back and counted.
    user.SetGuardLevel(static_cast<std::uint32_t>(-1));
    EXPECT_EQ(log.CountContaining(LogLevel::Error, "Invalid guard level"), 1);
    // The one held back, written at the log's end as itself: two lines for
    // two bad levels.
    LogThrottle::WriteHeldBack();
    EXPECT_TRUE(log.Contains(LogLevel::Error, "Invalid guard level: 4294967295")) << log.Dump();
    EXPECT_EQ(log.CountContaining(LogLevel::Error, "Invalid guard level"), 2) << log.Dump();

    const char* names[] = {"", "总督", "提督", "舰长"};
    for (std::uint32_t level = 0; level < 4; ++level) {
        User u(1, "a", level, 0, 0, 0, "", 0);
        EXPECT_EQ(u.GetGuardLevelName(), names[level]);
        EXPECT_EQ(u.IsGuard(), level != 0);
    }
    log.Clear();
    User invalid(1, "a", 7, 0, 0, 0, "", 0);
    EXPECT_EQ(invalid.GetGuardLevelName(), "");
    EXPECT_EQ(log.Count(LogLevel::Error, "this->guardLevel: 7"), 1);
}

TEST(UserTest, FromJsonFillsIdentityWithLargeUid)
{
    User user;
    const auto json = nlohmann::json::parse(
        R"({"mid": 3546789012345678, "name": "主播", "face": "https://i0/face.jpg",
            "live_room": {"roomid": 21452505}})");
    ASSERT_TRUE(user.FromJson(json));
    EXPECT_EQ(user.GetUid(), 3546789012345678ULL);
    EXPECT_GT(user.GetUid(), 1ULL << 32);
    EXPECT_EQ(user.GetUname(), "主播");
    EXPECT_EQ(user.GetFace(), "https://i0/face.jpg");
    EXPECT_EQ(user.GetRoomId(), 21452505u);
}

TEST(UserTest, FromJsonRejectsAndKeepsRecord)
{
    struct Case {
        const char* json;
        const char* error;
    } cases[] = {
        {R"({"mid": "1", "name": "n", "face": "f"})", "User JSON missing required field: mid"},
        {R"([1,2])", "User JSON missing required field: mid"},
        {R"({"mid": 1, "face": "f"})", "User JSON missing required field: name"},
        {R"({"mid": 1, "name": "n", "face": 3})", "User JSON missing required field: face"},
        // a floating "mid" outside the unsigned 64-bit range
        {R"({"mid": -1.0, "name": "n", "face": "f"})", "User JSON field mid is out of range: -1"},
        {R"({"mid": -0.5e300, "name": "n", "face": "f"})", "User JSON field mid is out of range: -5e+299"},
        {R"({"mid": 1.8446744073709552e19, "name": "n", "face": "f"})",
         "User JSON field mid is out of range: 1.8446744073709552e+19"},
        {R"({"mid": 1e300, "name": "n", "face": "f"})", "User JSON field mid is out of range: 1e+300"},
    };
    for (const auto& c : cases) {
        LogCapture log;
        User user(9, "old", 0, 0, 0, 0, "oldface", 0);
        EXPECT_FALSE(user.FromJson(nlohmann::json::parse(c.json))) << c.json;
        EXPECT_TRUE(log.Contains(LogLevel::Error, c.error)) << log.Dump();
        EXPECT_EQ(user.GetUid(), 9u);
        EXPECT_EQ(user.GetUname(), "old");
    }
}

TEST(UserTest, FromJsonIgnoresOddLiveRoom)
{
    for (const char* json :
         {R"({"mid": 1, "name": "n", "face": "f", "live_room": null})", R"({"mid": 1.9, "name": "n", "face": "f"})",
          R"({"mid": 1, "name": "n", "face": "f", "live_room": {"roomid": 1.5}})",
          R"({"mid": 1.0, "name": "n", "face": "f", "live_room": {"roomid": "7"}})"}) {
        User user;
        EXPECT_TRUE(user.FromJson(nlohmann::json::parse(json))) << json;
        EXPECT_EQ(user.GetRoomId(), 0u);
        EXPECT_EQ(user.GetUid(), 1u);
    }
}

// Uids that come back from the window as text: digits only, up to 2^64 - 1.
TEST(UserTest, UidFromTextIsStrict)
{
    const struct {
        std::string_view text;
        std::optional<std::uint64_t> uid;
    } cases[] = {
        {"0", 0},
        {"42", 42},
        {"007", 7},
        {"9007199254740993", 9007199254740993ULL},
        {"18446744073709551615", 18446744073709551615ULL},
        {"18446744073709551616", std::nullopt},  // 2^64
        {"99999999999999999999999", std::nullopt},
        {"", std::nullopt},
        {" 1", std::nullopt},
        {"1 ", std::nullopt},
        {"+1", std::nullopt},
        {"-1", std::nullopt},
        {"1e3", std::nullopt},
        {"1.0", std::nullopt},
        {"0x10", std::nullopt},
        {"\xef\xbc\x91", std::nullopt},  // a full-width digit one
        {std::string_view("1\0"
                          "2",
                          3),
         std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(User::UidFromText(c.text), c.uid) << c.text;
}
