#include "GiftCommandTestSupport.h"

#include "BiliRoomGiftInfoBase.h"
#include "BilibiliConfig.h"
#include "CommandOutput.h"
#include "DataBase.h"
#include "EncryptorUtil.h"
#include "Endpoints.h"
#include "GiftOverlayHook.h"
#include "GiftSenderAvatar.h"
#include "PoolBarrier.h"
#include "PoolWaitCheck.h"
#include "SharedThreadPool.h"

#include <cryptopp/base64.h>
#include <cryptopp/filters.h>
#include <gtest/gtest.h>
#include <simdjson.h>

#include <fmt/format.h>
#include <unistd.h>
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <limits>
#include <thread>

namespace GiftTest {

void UseScratchDatabases(const std::string& resourceKey)
{
    Endpoints::Get().Set("historyDatabaseKey", EncryptorUtil::Encrypt(kHistoryKey));
    Endpoints::Get().Set("resourceDatabaseKey", resourceKey);
    BiliRoomGiftInfoBase::SetPictureWaitLimit(std::chrono::seconds(5));
    // Until a test stands in for the platform, its hosts are a closed
    // local port: a first-time sender's profile lookup fails at once.
    for (const char* key : {"biliApiHost", "biliLiveApiHost", "biliPassportHost"})
        Endpoints::Get().Set(key, "127.0.0.1");
    for (const char* key : {"biliApiPort", "biliLiveApiPort", "biliPassportPort"}) Endpoints::Get().Set(key, 9);
}

std::uint64_t FreshRoom()
{
    static std::atomic<std::uint64_t> next{900001};
    const std::uint64_t room = next++;
    BilibiliConfig::GetInstance().SetRoomId(room);
    EXPECT_TRUE(DataBase::GetInstance().CreateTables());
    return room;
}

std::uint32_t FreshGiftId()
{
    static std::atomic<std::uint32_t> next{880001};
    return next++;
}

bool Feed(const std::shared_ptr<BiliLiveCommandBase>& command, const std::string& message)
{
    simdjson::dom::parser parser;
    simdjson::dom::element root;
    if (parser.parse(message).get(root) != simdjson::SUCCESS) {
        ADD_FAILURE() << "not JSON: " << message;
        return false;
    }
    command->UpdateTimestamp();
    const bool parsed = command->Parse(root);
    // The rows it wrote are readable from here on; a pool task never waits
    // for that, so a test feeding on the pool commits afterwards itself.
    if (!PoolWaitCheck::OnSharedPool()) DataBase::FlushPending();
    return parsed;
}

void SettleLookups()
{
    EXPECT_TRUE(WaitUntil([] { return GiftSenderAvatar::LookupsUnderWay() == 0; }, std::chrono::seconds(30)));
    // The cards ran in the task that ended the lookup; a picture wait may follow.
    EXPECT_TRUE(WaitBehindPool(GetSharedThreadPool(), 4));
}

OverlayCalls::OverlayCalls()
{
    GiftOverlayHook::SetShowGiftHook([this](const GiftOverlayHook::ShownGift& gift) {
        std::lock_guard lock(mutex_);
        calls_.push_back({gift.uid, gift.giftId, gift.count, gift.guardLevel});
        shown_.push_back(gift);
    });
}

OverlayCalls::~OverlayCalls() { GiftOverlayHook::SetShowGiftHook({}); }

std::vector<OverlayCalls::Call> OverlayCalls::Calls() const
{
    std::lock_guard lock(mutex_);
    return calls_;
}

std::vector<GiftOverlayHook::ShownGift> OverlayCalls::Shown() const
{
    std::lock_guard lock(mutex_);
    return shown_;
}

OutgoingRecorder::OutgoingRecorder()
{
    CommandOutput::SetSayHook(
        [this](const std::string& text, std::uint64_t replyMid) { Add(fmt::format("message|{}|{}", text, replyMid)); });
    CommandOutput::SetThanksHook([this](const std::string& sender, const std::string& name, std::uint32_t count,
                                        std::optional<std::int64_t> profit) {
        Add(profit ? fmt::format("box|{}|{}|{}|{}", sender, name, count, *profit)
                   : fmt::format("gift|{}|{}|{}", sender, name, count));
    });
}

OutgoingRecorder::~OutgoingRecorder()
{
    CommandOutput::SetSayHook(nullptr);
    CommandOutput::SetThanksHook(nullptr);
}

std::vector<std::string> OutgoingRecorder::Lines() const
{
    std::lock_guard lock(mutex_);
    return lines_;
}

void OutgoingRecorder::Clear()
{
    std::lock_guard lock(mutex_);
    lines_.clear();
}

void OutgoingRecorder::Add(std::string line)
{
    std::lock_guard lock(mutex_);
    lines_.push_back(std::move(line));
}

std::vector<GiftData> Gifts()
{
    DataBase::FlushPending();
    return DataBase::GetInstance().GetGifts(0, std::numeric_limits<std::int64_t>::max()).value();
}

std::vector<BlindBoxData> BlindBoxes()
{
    DataBase::FlushPending();
    return DataBase::GetInstance().GetBlindBoxes(0, std::numeric_limits<std::int64_t>::max()).value();
}

std::string Base64(const std::string& bytes)
{
    std::string out;
    CryptoPP::StringSource(bytes, true, new CryptoPP::Base64Encoder(new CryptoPP::StringSink(out), false));
    return out;
}

}  // namespace GiftTest
