// The guard list, page by page, against the stand-in platform.

#include "BiliGuardListFetcher.h"
#include "LogCapture.h"
#include "StandInPlatform.h"

#include <gtest/gtest.h>

#include <future>
#include <set>

using nlohmann::json;
using namespace std::chrono_literals;

namespace {

json Guard(std::uint64_t uid, const std::string& name, int level)
{
    return {{"uinfo", {{"uid", uid}, {"base", {{"name", name}}}, {"medal", {{"guard_level", level}}}}}};
}

// Runs one fetch and waits (on the test's thread) for its completion.
GuardListResult Fetch(std::uint64_t roomId, std::uint64_t ruid, std::chrono::milliseconds limit)
{
    std::promise<GuardListResult> ended;
    auto result = ended.get_future();
    std::make_shared<BiliGuardListFetcher>(roomId, ruid)
        ->Start([&ended](GuardListResult fetched) { ended.set_value(std::move(fetched)); }, limit);
    EXPECT_EQ(result.wait_for(limit + 10s), std::future_status::ready);
    return result.get();
}

json Page(json list, json top3 = json::array(), std::optional<std::uint32_t> num = std::nullopt)
{
    json data = {{"list", std::move(list)}, {"top3", std::move(top3)}};
    if (num) data["info"] = {{"num", *num}};
    return {{"code", 0}, {"data", data}};
}

}  // namespace

TEST(BiliGuardListFetcherTest, PageCount)
{
    const std::pair<std::uint64_t, std::uint64_t> table[] = {{0, 1},  {3, 1},  {4, 1}, {32, 1},
                                                             {33, 2}, {61, 2}, {62, 3}};
    for (const auto& [num, pages] : table) EXPECT_EQ(BiliGuardListFetcher::PagesForCount(num), pages) << num;
}

TEST(BiliGuardListFetcherTest, PagesWithRepeatedAndMalformedItems)
{
    StandInPlatform platform;
    platform.Route("GET", "/xlive/app-room/v2/guardTab/topListNew", [](const RecordedRequest& request) {
        if (request.Query("page") == "1")
            return StandInPlatform::Json(
                Page({Guard(5000000001ULL, "a", 3), json{{"uinfo", 1}},
                      json{{"uinfo", {{"uid", 9}, {"base", {{"name", "no medal"}}}}}},
                      json{{"uinfo", {{"uid", 10}, {"base", {{"name", 5}}}, {"medal", json::object()}}}},
                      json{{"uinfo", {{"uid", 11}, {"base", {{"name", "odd"}}}, {"medal", {{"guard_level", 5}}}}}},
                      json{{"uinfo", {{"uid", -1.0}, {"base", {{"name", "neg"}}}, {"medal", json::object()}}}}},
                     {Guard(5000000002ULL, "top", 1), Guard(5000000001ULL, "again", 2)}, 62));
        if (request.Query("page") == "2")
            return StandInPlatform::Json(Page({Guard(20, "b", 2), Guard(5000000002ULL, "dup", 3)}));
        return StandInPlatform::Json(Page({Guard(30, "c", 0)}));
    });
    LogCapture log;
    const auto result = Fetch(21452505, 777, 10s);
    EXPECT_TRUE(result.succeeded);
    EXPECT_EQ(result.guardCount, 62u);
    EXPECT_EQ(result.guards.size(), 5u);
    EXPECT_EQ(result.guardUids.size(), 5u);
    for (const auto& guard : result.guards) {
        if (guard.GetUid() == 5000000001ULL) { EXPECT_EQ(guard.GetUname(), "a"); }
        if (guard.GetUid() == 5000000002ULL) { EXPECT_EQ(guard.GetUname(), "top"); }
        if (guard.GetUid() == 11) { EXPECT_EQ(guard.GetGuardLevel(), 0u); }
    }
    EXPECT_TRUE(log.Contains(LogLevel::Warning, "Guard item missing uinfo field"));
    EXPECT_TRUE(log.Contains(LogLevel::Warning, "Guard item missing medal field"));
    EXPECT_TRUE(log.Contains(LogLevel::Warning, "Guard item missing name field"));
    EXPECT_TRUE(log.Contains(LogLevel::Error, "Invalid guard level: 5"));
    EXPECT_TRUE(log.Contains(LogLevel::Warning, "Guard item uid out of range"));

    const auto pages = platform.RequestsFor("/xlive/app-room/v2/guardTab/topListNew");
    ASSERT_EQ(pages.size(), 3u);
    EXPECT_EQ(pages[0].rawQuery.size() > 0, true);
    EXPECT_EQ(pages[0].Query("roomid"), "21452505");
    EXPECT_EQ(pages[0].Query("ruid"), "777");
    EXPECT_EQ(pages[0].Query("page_size"), "29");
    EXPECT_EQ(pages[0].Header("Referer"), "https://live.bilibili.com/21452505");
}

// A large room's list is fetched to its end, never more than four pages at a time.
TEST(BiliGuardListFetcherTest, LargeListIsFetchedWhole)
{
    constexpr std::uint64_t kPages = 230;  // 6,670 guards
    const std::uint32_t num = 3 + 29 * (kPages - 1) + 1;
    StandInPlatform platform;
    platform.Route("GET", "/xlive/app-room/v2/guardTab/topListNew", [num](const RecordedRequest& request) {
        const std::uint64_t page = std::stoull(request.Query("page").value_or("0"));
        json list = json::array();
        for (std::uint64_t i = 0; i < 29; ++i) list.push_back(Guard(page * 100 + i, "g", 3));
        return StandInPlatform::Json(page == 1 ? Page(list, json::array(), num) : Page(list));
    });
    const auto result = Fetch(1, 2, 2min);
    EXPECT_TRUE(result.succeeded);
    EXPECT_EQ(result.guardCount, num);
    EXPECT_EQ(result.guards.size(), kPages * 29);
    std::set<std::string> pages;
    for (const auto& request : platform.RequestsFor("/xlive/app-room/v2/guardTab/topListNew"))
        EXPECT_TRUE(pages.insert(request.Query("page").value_or("")).second) << "page asked twice";
    EXPECT_EQ(pages.size(), kPages);
}

// Pages that never answer hold their places: no fifth request goes out, and
// the list that the time limit cut short is a failed fetch.
TEST(BiliGuardListFetcherTest, AtMostFourPagesInFlightAndATimeOutIsAFailure)
{
    StandInPlatform platform;
    LogCapture log;
    platform.Route("GET", "/xlive/app-room/v2/guardTab/topListNew", [](const RecordedRequest& request) {
        if (request.Query("page") == "1") return StandInPlatform::Json(Page({Guard(1, "a", 3)}, json::array(), 500));
        return StandInHttpServer::Reply{.stall = true};
    });
    const auto result = Fetch(1, 2, 1500ms);
    EXPECT_FALSE(result.succeeded);
    EXPECT_EQ(result.guards.size(), 1u);
    EXPECT_TRUE(log.Contains(LogLevel::Error, "Guard list fetch timed out after 1500 ms"));
    ASSERT_TRUE(platform.WaitForRequests(5, 5s));
    EXPECT_EQ(platform.RequestsFor("/xlive/app-room/v2/guardTab/topListNew").size(), 5u);
}

TEST(BiliGuardListFetcherTest, FailuresEndTheFetch)
{
    StandInPlatform platform;
    LogCapture log;
    platform.Route("GET", "/xlive/app-room/v2/guardTab/topListNew", [](const RecordedRequest& request) {
        if (request.Query("page") == "1")
            return StandInPlatform::Json(Page({Guard(1, "a", 3)}, json::array(), 4294967295u));
        if (request.Query("page") == "2") return StandInPlatform::Text("<html>");
        // Later pages answer well after the broken one, whatever the load:
        // an answer before it would rightly let the fetch ask for more.
        auto later = StandInPlatform::Json(Page({}));
        later.delay = 1s;
        return later;
    });
    const auto result = Fetch(1, 2, 10s);
    EXPECT_FALSE(result.succeeded);
    EXPECT_EQ(result.guards.size(), 1u);
    EXPECT_EQ(log.CountContaining(LogLevel::Error, "Failed to parse JSON response for guard list: "), 1);
    // The failure ended the fetch: the pages already out were the last.
    EXPECT_LE(platform.RequestsFor("/xlive/app-room/v2/guardTab/topListNew").size(), 5u);

    platform.Route("GET", "/xlive/app-room/v2/guardTab/topListNew", StandInPlatform::Json({{"code", 0}}));
    const auto noData = Fetch(1, 2, 10s);
    EXPECT_TRUE(noData.succeeded);
    EXPECT_TRUE(log.Contains(LogLevel::Warning, "Failed to get guard count info, assuming only one page"));

    platform.Route("GET", "/xlive/app-room/v2/guardTab/topListNew",
                   StandInPlatform::Json({{"code", 1}, {"message", "no"}}));
    EXPECT_FALSE(Fetch(1, 2, 10s).succeeded);
    EXPECT_TRUE(log.Contains(LogLevel::Error, "Guard list API returned error: no"));

    platform.Route("GET", "/xlive/app-room/v2/guardTab/topListNew", StandInHttpServer::Reply{.stall = true});
    EXPECT_FALSE(Fetch(1, 2, 200ms).succeeded);
    EXPECT_TRUE(log.Contains(LogLevel::Error, "Guard list fetch timed out after 200 ms"));
}
