#pragma once

// Shared pieces of the gift, guard, super chat, PK and online rank tests: a
// scratch working directory with the history and picture databases, a fresh
// room (and so fresh history tables) per test, running one message through
// a command, the overlay calls, the danmaku and thanks queued for sending,
// and the real captured messages.

#include "BiliLiveCommandBase.h"
#include "GiftOverlayHook.h"
#include "HistoryRecords.h"
#include "SharedFixtures.h"
#include "WaitUntil.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace GiftTest {

// The history and picture databases' keys in this test process, for the
// sqlcipher shell.
inline constexpr const char* kHistoryKey = "commands test key";
inline constexpr const char* kResourceKey = "commands picture key";

// Keys of the test's own for the databases in the working folder (the
// picture database's enciphered key text `resourceKey`), and the platform's
// hosts a closed local port. For a test environment's SetUp.
void UseScratchDatabases(const std::string& resourceKey);

// A room id no other test of this process used; its history tables exist.
std::uint64_t FreshRoom();
// A gift id without a stored picture (the picture table outlives the tests).
std::uint32_t FreshGiftId();

// Parses `message` as the parsing pool does and hands it to a new command.
bool Feed(const std::shared_ptr<BiliLiveCommandBase>& command, const std::string& message);
inline bool Feed(const std::shared_ptr<BiliLiveCommandBase>& command, const nlohmann::json& message)
{
    return Feed(command, message.dump());
}

// Waits until no avatar lookup runs or waits and the cards it held have
// gone out: a first-time sender's card comes after the command, and must
// not reach the next test's overlay.
void SettleLookups();

// Every call of the overlay hook while it lives.
class OverlayCalls {
public:
    struct Call {
        std::uint64_t uid;
        std::uint32_t giftId;
        std::uint64_t count;
        std::uint32_t guardLevel;
        bool operator==(const Call&) const = default;
    };
    OverlayCalls();
    ~OverlayCalls();
    std::vector<Call> Calls() const;
    // The same calls with what the caller knew beside the caches.
    std::vector<GiftOverlayHook::ShownGift> Shown() const;

private:
    mutable std::mutex mutex_;
    std::vector<Call> calls_;
    std::vector<GiftOverlayHook::ShownGift> shown_;
};

// The danmaku and thanks the commands queue while it lives (they never reach
// the outgoing queue), each as one line: "message|<text>|<reply uid>",
// "gift|<sender>|<gift>|<count>", "box|<sender>|<box>|<count>|<profit in
// thousandths>".
class OutgoingRecorder {
public:
    OutgoingRecorder();
    ~OutgoingRecorder();
    std::vector<std::string> Lines() const;
    void Clear();

private:
    void Add(std::string line);
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

std::vector<GiftData> Gifts();
std::vector<BlindBoxData> BlindBoxes();

std::string Base64(const std::string& bytes);

}  // namespace GiftTest
