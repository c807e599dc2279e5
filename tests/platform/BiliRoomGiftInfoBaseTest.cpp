// The gift picture cache: one picture per gift id from the catalogue and
// from concurrent gift messages; failing pictures are skipped and retried.

#include "BiliRoomGiftInfoBase.h"
#include "HeldWriteLock.h"
#include "LogCapture.h"
#include "PlatformTestSupport.h"
#include "PoolBarrier.h"
#include "ResourceDatabase.h"
#include "SessionBase.h"
#include "SharedThreadPool.h"
#include "StandInPlatform.h"
#include "TextBound.h"
#include "WaitUntil.h"

#include <cryptopp/base64.h>
#include <cryptopp/filters.h>
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

using nlohmann::json;
using namespace std::chrono_literals;

namespace {

std::string Base64(const std::string& bytes)
{
    std::string out;
    CryptoPP::StringSource(bytes, true, new CryptoPP::Base64Encoder(new CryptoPP::StringSink(out), false));
    return out;
}

json Entry(std::uint32_t id, const std::string& gif)
{
    return {{"id", id}, {"name", "gift" + std::to_string(id)}, {"price", 100 * id}, {"gif", gif}};
}

class GiftPictureTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(ResourceDatabase::GetInstance().CreateTables());
        // The tables are made by the file's writer: in the file before a
        // catalogue's lookups read it (a lookup before them fails, and its
        // gift's picture waits for the next catalogue).
        ASSERT_TRUE(ResourceDatabase::GetInstance().CommitPending(10s));
        BiliRoomGiftInfoBase::SetPictureWaitLimit(5s);
    }

    std::string PictureUrl(const std::string& name) const { return platform_.BaseUrl() + "/pic/" + name; }
    void WaitForCatalogue()
    {
        // The catalogue completion runs on the pool; wait for its pictures.
        WaitUntil(done_, 10s);
    }

    StandInPlatform platform_;
    std::function<bool()> done_ = [] { return true; };
};

}  // namespace

TEST_F(GiftPictureTest, CatalogueStoresEachNewGiftOnce)
{
    const std::string picture("GIF89a\x01\x00\x01\x00\x00\xff", 12);
    platform_.Route("GET", "/pic/a.gif", StandInHttpServer::Reply{.body = picture});
    platform_.Route("GET", "/pic/missing.gif", StandInHttpServer::Reply{.status = 404});
    ASSERT_TRUE(ResourceDatabase::GetInstance().AddGift({7001, "stored", 1, "u", "b"}));
    ASSERT_TRUE(ResourceDatabase::GetInstance().CommitPending(10s));  // stored before the catalogue looks
    platform_.Route("GET", "/xlive/web-room/v1/giftPanel/roomGiftList",
                    StandInPlatform::Json({{"code", 0},
                                           {"data",
                                            {{"gift_config",
                                              {{"room_config",
                                                {Entry(7002, PictureUrl("a.gif")), Entry(7001, PictureUrl("a.gif")),
                                                 json("not an entry"), Entry(7003, PictureUrl("missing.gif"))}},
                                               {"base_config", {{"list", {Entry(7002, PictureUrl("a.gif"))}}}}}}}}}));

    LogCapture log;
    done_ = [&] {
        return log.CountContaining(LogLevel::Warning, "获取失败") == 1 &&
               !ResourceDatabase::GetInstance().IsGiftImageMissing(7002);
    };
    ASSERT_TRUE(FetchRoomGiftList(MakeRoomGiftListUrl(1, 2, 3)));
    WaitForCatalogue();
    ASSERT_TRUE(WaitBehindPool(GetSharedThreadPool(), 4));  // the rest of the catalogue's completion

    const GiftImage stored = ResourceDatabase::GetInstance().GetGiftById(7002);
    EXPECT_EQ(stored.name, "gift7002");
    EXPECT_EQ(stored.price, 700200u);
    EXPECT_EQ(stored.imageBase64, Base64(picture));
    EXPECT_EQ(platform_.RequestsFor("/pic/a.gif").size(), 1u) << "listed twice, fetched once";
    ASSERT_EQ(platform_.RequestsFor("/pic/a.gif").size(), 1u);
    EXPECT_EQ(platform_.RequestsFor("/pic/a.gif")[0].Header("Accept"),
              "image/avif,image/webp,image/apng,image/svg+xml,image/*,*/*;q=0.8");
    EXPECT_TRUE(log.Contains(LogLevel::Warning, PictureUrl("missing.gif") + " 获取失败"));
    EXPECT_EQ(log.CountContaining(LogLevel::Error, "e.what(): "), 1) << log.Dump();
    EXPECT_TRUE(ResourceDatabase::GetInstance().IsGiftImageMissing(7003)) << "tried again next time";
}

// A catalogue whose gift name is megabytes long (a broken or hostile
// answer) stores the name within the live path's bound, cut at a character
// boundary.
TEST_F(GiftPictureTest, AHugeCatalogueNameIsStoredWithinItsBound)
{
    const std::string picture("GIF89a\x01\x00\x01\x00\x00\xff", 12);
    platform_.Route("GET", "/pic/huge.gif", StandInHttpServer::Reply{.body = picture});
    json entry = Entry(7101, PictureUrl("huge.gif"));
    std::string name;
    while (name.size() < (4u << 20)) name += "礼物";
    entry["name"] = name;
    platform_.Route("GET", "/xlive/web-room/v1/giftPanel/roomGiftList",
                    StandInPlatform::Json({{"code", 0}, {"data", {{"gift_config", {{"room_config", {entry}}}}}}}));
    done_ = [] { return !ResourceDatabase::GetInstance().IsGiftImageMissing(7101); };
    ASSERT_TRUE(FetchRoomGiftList(MakeRoomGiftListUrl(1, 2, 3)));
    WaitForCatalogue();
    ASSERT_TRUE(ResourceDatabase::FlushPending(10s));

    const GiftImage stored = ResourceDatabase::GetInstance().GetGiftById(7101);
    const std::size_t kept = TextBound::kMaxStoredText / 3 * 3;  // whole three-byte characters
    EXPECT_EQ(stored.name.size(), kept);
    EXPECT_EQ(stored.name, name.substr(0, kept));
    EXPECT_EQ(stored.imageBase64, Base64(picture));
}

// A catalogue reply whose lookups meet another program's lock on the picture
// file fetches nothing (the pictures it cannot tell from stored ones would
// be the whole catalogue again); the next load fetches what is missing.
TEST_F(GiftPictureTest, CatalogueUnderAnotherProgramsLockFetchesTheMissingOnesNextTime)
{
    platform_.Route("GET", "/pic/stored.gif", StandInHttpServer::Reply{.body = "stored"});
    platform_.Route("GET", "/pic/new.gif", StandInHttpServer::Reply{.body = "new"});
    const json catalogue = {
        {"code", 0},
        {"data",
         {{"gift_config",
           {{"room_config", {Entry(7301, PictureUrl("stored.gif")), Entry(7302, PictureUrl("new.gif"))}}}}}}};
    platform_.Route("GET", "/xlive/web-room/v1/giftPanel/roomGiftList", StandInPlatform::Json(catalogue));
    // Stored by an earlier run: this one has not looked it up.
    ASSERT_TRUE(ResourceDatabase::GetInstance().CommitPending(10s));  // its tables made
    ASSERT_TRUE(ResourceDatabase(ResourceDatabase::kFileName).AddGift({7301, "gift7301", 1, "u", "b"}));

    LogCapture log;
    {
        HeldWriteLock held(ResourceDatabase::kFileName, PlatformTest::kResourceKey, HeldWriteLock::Mode::Exclusive);
        // The reply of a load that began before the lock.
        BiliRoomGiftInfoBase::GetInstance().OnRoomGiftListResponse(catalogue.dump(), {});
        EXPECT_GE(log.CountContaining(LogLevel::Error, "Failed to find gift: database is locked"), 1) << log.Dump();
    }

    ASSERT_TRUE(FetchRoomGiftList(MakeRoomGiftListUrl(1, 2, 3)));
    ASSERT_TRUE(WaitUntil([] { return !ResourceDatabase::GetInstance().IsGiftImageMissing(7302); }));
    EXPECT_EQ(ResourceDatabase::GetInstance().GetGiftById(7302).imageBase64, Base64("new"));
    EXPECT_EQ(platform_.RequestsFor("/pic/new.gif").size(), 1u);
    EXPECT_EQ(platform_.RequestsFor("/pic/stored.gif").size(), 0u);
}

TEST_F(GiftPictureTest, ManyGiftMessagesFetchANewPictureOnce)
{
    platform_.Route("GET", "/pic/burst.gif", StandInHttpServer::Reply{.body = "picture", .delay = 200ms});
    auto& gifts = BiliRoomGiftInfoBase::GetInstance();
    std::atomic<int> stored{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&] {
            gifts.CacheGiftImage(7100, "burst", 1000, PictureUrl("burst.gif"), [&](bool ok) { stored += ok; });
        });
    for (auto& thread : threads) thread.join();
    std::promise<void> settled;
    gifts.WhenGiftImageSettled(7100, [&] { settled.set_value(); });
    ASSERT_EQ(settled.get_future().wait_for(5s), std::future_status::ready);
    EXPECT_EQ(platform_.RequestsFor("/pic/burst.gif").size(), 1u);
    // The completion runs right after the waiters of the download.
    EXPECT_TRUE(WaitUntil([&] { return stored.load() == 1; }));
    EXPECT_EQ(ResourceDatabase::GetInstance().GetGiftById(7100).imageBase64, Base64("picture"));
    gifts.CacheGiftImage(7100, "burst", 1000, PictureUrl("burst.gif"), [&](bool ok) { stored += ok; });
    EXPECT_EQ(platform_.RequestsFor("/pic/burst.gif").size(), 1u) << "stored pictures are not fetched again";
}

TEST_F(GiftPictureTest, PictureDownloadFailures)
{
    LogCapture log;
    EXPECT_EQ(BiliRoomGiftInfoBase::GetWebpBase64("file:///etc/passwd"), "");
    EXPECT_EQ(log.CountContaining(LogLevel::Warning, "解析失败"), 1);

    platform_.Route("GET", "/pic/huge.gif",
                    StandInHttpServer::Reply{.body = std::string(BiliRoomGiftInfoBase::kMaxPictureBytes + 1, 'x')});
    EXPECT_EQ(BiliRoomGiftInfoBase::GetWebpBase64(PictureUrl("huge.gif")), "");

    platform_.Route("GET", "/pic/slow.gif", StandInHttpServer::Reply{.stall = true});
    BiliRoomGiftInfoBase::SetPictureWaitLimit(200ms);
    EXPECT_EQ(BiliRoomGiftInfoBase::GetWebpBase64(PictureUrl("slow.gif")), "");
    EXPECT_TRUE(log.Contains(LogLevel::Error, "future timeout"));

    platform_.Route("GET", "/xlive/web-room/v1/giftPanel/roomGiftList",
                    StandInPlatform::Json({{"code", 1}, {"message", "no"}}));
    BiliRoomGiftInfoBase::GetInstance().OnRoomGiftListResponse(std::string(R"({"code":1,"message":"no"})"), {});
    EXPECT_TRUE(log.Contains(LogLevel::Error, "giftInfoJson[\"message\"].dump(4): \"no\""));
    BiliRoomGiftInfoBase::GetInstance().OnRoomGiftListResponse(std::string("<html>"), {});
    EXPECT_TRUE(log.Contains(LogLevel::Error, "Gift catalogue reply is not a JSON object with a numeric code"));
}

// A catalogue whose picture host takes connections and never answers holds
// no worker of the shared pool (the live messages' pool): its pictures
// download on the asynchronous client, four at a time.
TEST_F(GiftPictureTest, CatalogueOnASilentPictureHostHoldsNoWorker)
{
    platform_.Route("GET", "/pic/silent.gif", StandInHttpServer::Reply{.stall = true});
    // Each hanging download ends at its read limit, shortened here so that
    // the whole catalogue has ended before the test leaves.
    const auto stageLimit = GetDefaultHttpStageLimit();
    SetDefaultHttpStageLimit(2s);
    LogCapture log;
    json entries = json::array();
    for (std::uint32_t id = 7200; id < 7210; ++id)
        entries.push_back(Entry(id, PictureUrl("silent.gif?" + std::to_string(id))));
    platform_.Route("GET", "/xlive/web-room/v1/giftPanel/roomGiftList",
                    StandInPlatform::Json({{"code", 0}, {"data", {{"gift_config", {{"room_config", entries}}}}}}));
    ASSERT_TRUE(FetchRoomGiftList(MakeRoomGiftListUrl(1, 2, 3)));
    ASSERT_TRUE(platform_.WaitForRequests(1 + 4, 5s));
    EXPECT_TRUE(WaitBehindPool(GetSharedThreadPool(), 4, 2s)) << "a worker waits for a picture";
    EXPECT_EQ(platform_.RequestsFor("/pic/silent.gif").size(), 4u);
    ASSERT_TRUE(WaitUntil([&] { return platform_.RequestsFor("/pic/silent.gif").size() == 10u; }, 20s));
    // The last downloads are under way: each ends at its read limit.
    auto ended = std::make_shared<std::atomic<int>>(0);
    for (std::uint32_t id = 7200; id < 7210; ++id)
        BiliRoomGiftInfoBase::GetInstance().WhenGiftImageSettled(id, [ended] { ++*ended; });
    EXPECT_TRUE(WaitUntil([&] { return *ended == 10; }, 20s));
    EXPECT_GE(log.CountContaining(LogLevel::Warning, "/pic/silent.gif?"), 1) << log.Dump();
    SetDefaultHttpStageLimit(stageLimit);
}
