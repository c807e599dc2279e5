// Browser header sets of the platform's request kinds and the login cookie.

#include "BiliRequestHeader.h"
#include "EncryptorUtil.h"
#include "Endpoints.h"
#include "LogCapture.h"
#include "ScratchFolder.h"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>

#include <unistd.h>

namespace {

using HeaderList = BiliRequestHeader::HeaderList;

const std::string kUserAgent =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/151.0.0.0 "
    "Safari/537.36 Edg/151.0.0.0";
const std::string kSecChUa = R"("Not(A:Brand";v="99", "Microsoft Edge";v="133", "Chromium";v="133")";
const std::string kEmptyCookie = "SESSDATA=; buvid3=; buvid4=; bili_jct=; sid=; DedeUserID=0; DedeUserID__ckMd5=";

// The full browser set after Content-Type (if any), with this Referer and Origin.
HeaderList BrowserSet(const std::string& referer, bool origin, const std::string& cookie)
{
    HeaderList headers = {{"Accept", "application/json, text/plain, */*"},
                          {"Accept-Language", "zh-CN,zh;q=0.9,en;q=0.8"},
                          {"Referer", referer}};
    if (origin) headers.emplace_back("Origin", "https://live.bilibili.com");
    const HeaderList rest = {
        {"sec-ch-ua", kSecChUa},     {"sec-ch-ua-mobile", "?0"}, {"sec-ch-ua-platform", "\"Windows\""},
        {"sec-fetch-dest", "empty"}, {"sec-fetch-mode", "cors"}, {"sec-fetch-site", "same-site"},
        {"Cookie", cookie}};
    headers.insert(headers.end(), rest.begin(), rest.end());
    return headers;
}

HeaderList Concat(HeaderList head, const HeaderList& tail)
{
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
}

void ExpectHeaderSets(const std::string& cookie)
{
    const auto& header = BiliRequestHeader::GetInstance();
    const HeaderList ua = {{"User-Agent", kUserAgent}};
    EXPECT_EQ(header.Headers(BiliRequestKind::LiveApiRead, 7),
              Concat(ua, BrowserSet("https://live.bilibili.com/7", true, cookie)));
    EXPECT_EQ(header.Headers(BiliRequestKind::LiveApiRead, 0),
              Concat(ua, BrowserSet("https://live.bilibili.com", true, cookie)));
    EXPECT_EQ(header.Headers(BiliRequestKind::LiveFormPost, 21),
              Concat(Concat(ua, {{"Content-Type", "application/x-www-form-urlencoded; charset=UTF-8"}}),
                     BrowserSet("https://live.bilibili.com/21", true, cookie)));
    EXPECT_EQ(header.Headers(BiliRequestKind::Nav), Concat(ua, BrowserSet("https://www.bilibili.com", false, cookie)));
    EXPECT_EQ(header.Headers(BiliRequestKind::SpaceInfo),
              Concat(ua, BrowserSet("https://space.bilibili.com", false, cookie)));
    EXPECT_EQ(header.Headers(BiliRequestKind::Picture, 9),
              Concat(ua, {{"Accept", "image/avif,image/webp,image/apng,image/svg+xml,image/*,*/*;q=0.8"},
                          {"Referer", "https://live.bilibili.com"}}));
    EXPECT_EQ(header.Headers(BiliRequestKind::Plain), ua);
    EXPECT_EQ(header.Headers(BiliRequestKind::LiveWebSocket),
              Concat(ua, {{"Cookie", cookie},
                          {"Origin", "https://live.bilibili.com"},
                          {"Accept-Language", "zh-CN,zh;q=0.9,en;q=0.8"}}));
}

std::filesystem::path WriteFile(const ScratchFolder& scratch, const std::string& name, const std::string& content)
{
    const auto path = scratch / name;
    std::ofstream(path, std::ios::binary) << content;
    return path;
}

nlohmann::json LoginCookie()
{
    return {{"SESSDATA", "sess%2Cdata"},
            {"bili_jct", "jct"},
            {"sid", "sid1"},
            {"DedeUserID", "42"},
            {"DedeUserID__ckMd5", "md5"},
            {"Path", "/"},
            {"Domain", ".bilibili.com"},
            {"Expires", "Sun, 01 Jun 2025"},
            {"buvid3", "b3"},
            {"buvid4", "b4"}};
}

TEST(BiliRequestHeaderTest, ConstantsMatchTheBrowser)
{
    const auto& header = BiliRequestHeader::GetInstance();
    EXPECT_EQ(header.GetUserAgent().size(), 125u);
    EXPECT_EQ(header.GetSecChUa().size(), 66u);
    EXPECT_EQ(header.GetSecChUaPlatform().size(), 9u);
    EXPECT_EQ(header.GetReferer(0), "https://live.bilibili.com");
    EXPECT_EQ(header.GetReferer(7), "https://live.bilibili.com/7");
}

TEST(BiliRequestHeaderTest, HeaderSetsAndCookieLineBeforeAndAfterLoadingTheCookieFile)
{
    auto& header = BiliRequestHeader::GetInstance();
    EXPECT_EQ(header.GetCookie().ToCookieHeader(), kEmptyCookie);
    ExpectHeaderSets(kEmptyCookie);

    LogCapture log;
    const ScratchFolder scratch("corvalen-cookie-");
    const auto file = WriteFile(scratch, "good", EncryptorUtil::Encrypt(LoginCookie().dump()));
    ASSERT_TRUE(header.LoadCookie(file.string())) << log.Dump();
    const std::string loaded =
        "SESSDATA=sess%2Cdata; buvid3=b3; buvid4=b4; bili_jct=jct; sid=sid1; DedeUserID=42; "
        "DedeUserID__ckMd5=md5";
    EXPECT_EQ(header.GetCookie().ToCookieHeader(), loaded);
    ExpectHeaderSets(loaded);
    EXPECT_EQ(header.GetCookie().GetBiliJct(), "jct");
    EXPECT_EQ(header.GetCookie().GetBuvid3(), "b3");
    EXPECT_EQ(header.GetCookie().GetDedeUserID(), 42u);
    // The deciphered cookie never reaches the log.
    EXPECT_EQ(log.CountContaining(LogLevel::Trace, "sess%2Cdata") + log.CountContaining(LogLevel::Debug, "sess%2Cdata"),
              0);
    EXPECT_EQ(log.CountContaining(LogLevel::Debug, "Decrypted content: "), 1) << log.Dump();

    // Files that cannot be used leave the cookie as it is.
    const auto builtInKey = EncryptorUtil::BuildKey();
    Endpoints::Get().Set("cipherKey", "00112233445566778899aabbccddeeff");
    const auto otherKey = WriteFile(scratch, "other-key", EncryptorUtil::Encrypt(LoginCookie().dump()));
    Endpoints::Get().Set("cipherKey", fmt::format("{:02x}", fmt::join(builtInKey.begin(), builtInKey.end(), "")));
    const std::vector<std::pair<std::string, std::string>> failures = {
        {"", "jsonPath is empty"},
        {"/nonexistent/bili_cookie", "File not exists: /nonexistent/bili_cookie"},
        {otherKey.string(), "Failed to load BiliCookie: "},
        {WriteFile(scratch, "empty", "").string(), "Failed to load BiliCookie: "},
        {WriteFile(scratch, "not-json", EncryptorUtil::Encrypt("SESSDATA=leak")).string(),
         "Failed to load BiliCookie: "},
        {WriteFile(scratch, "partial", EncryptorUtil::Encrypt(R"({"buvid3":"x"})")).string(), ""},
    };
    for (const auto& [path, message] : failures) {
        SCOPED_TRACE(path);
        log.Clear();
        EXPECT_FALSE(header.LoadCookie(path));
        if (!message.empty()) { EXPECT_EQ(log.CountContaining(LogLevel::Error, message), 1) << log.Dump(); }
        EXPECT_EQ(log.CountContaining(LogLevel::Error, "leak"), 0) << log.Dump();
    }
    // The partial object replaced buvid3 only.
    EXPECT_EQ(
        header.GetCookie().ToCookieHeader(),
        "SESSDATA=sess%2Cdata; buvid3=x; buvid4=b4; bili_jct=jct; sid=sid1; DedeUserID=42; DedeUserID__ckMd5=md5");
}

TEST(BiliCookieTest, FromJsonStoresFieldsUpToTheFirstBadOne)
{
    const nlohmann::json full = LoginCookie();
    const auto seeded = [] {
        BiliCookie cookie;
        EXPECT_TRUE(cookie.FromJson({{"buvid3", "o3"},
                                     {"buvid4", "o4"},
                                     {"SESSDATA", "os"},
                                     {"bili_jct", "oj"},
                                     {"sid", "oi"},
                                     {"DedeUserID", "1"},
                                     {"DedeUserID__ckMd5", "om"}}));
        return cookie;
    };
    const std::string allNew = "SESSDATA=sess%2Cdata; buvid3=b3; buvid4=b4; bili_jct=jct; ";

    struct Case {
        std::string name;
        nlohmann::json json;
        bool ok;
        std::string line;
        bool logged;
    };
    auto without = [&](const char* key) {
        auto j = full;
        j.erase(key);
        return j;
    };
    auto with = [&](const char* key, nlohmann::json value) {
        auto j = full;
        j[key] = std::move(value);
        return j;
    };
    const std::vector<Case> cases = {
        {"all", full, true, allNew + "sid=sid1; DedeUserID=42; DedeUserID__ckMd5=md5", false},
        {"no sid", without("sid"), false, allNew + "sid=oi; DedeUserID=1; DedeUserID__ckMd5=om", false},
        {"uid number", with("DedeUserID", 42), false, allNew + "sid=sid1; DedeUserID=1; DedeUserID__ckMd5=om", false},
        {"uid 0042", with("DedeUserID", "0042"), true, allNew + "sid=sid1; DedeUserID=42; DedeUserID__ckMd5=md5",
         false},
        {"uid letters", with("DedeUserID", "abc"), false, allNew + "sid=sid1; DedeUserID=1; DedeUserID__ckMd5=om",
         true},
        {"uid too big", with("DedeUserID", "99999999999999999999"), false,
         allNew + "sid=sid1; DedeUserID=1; DedeUserID__ckMd5=om", true},
        {"array", nlohmann::json::array({full}), false,
         "SESSDATA=os; buvid3=o3; buvid4=o4; bili_jct=oj; sid=oi; DedeUserID=1; DedeUserID__ckMd5=om", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        BiliCookie cookie = seeded();
        EXPECT_EQ(cookie.FromJson(c.json), c.ok);
        EXPECT_EQ(cookie.ToCookieHeader(), c.line);
        EXPECT_EQ(log.CountContaining(LogLevel::Error, "Failed to load BiliCookie: "), c.logged ? 1 : 0) << log.Dump();
    }
}

}  // namespace
