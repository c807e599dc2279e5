// QR-code login against the stand-in platform: login URL, polls, the cookie
// pieces of the confirmed poll, the device identifiers and the cookie file.

#include "BiliLogin.h"
#include "BiliRequestHeader.h"
#include "BilibiliConfig.h"
#include "BilibiliConfigLoader.h"
#include "Config.h"
#include "EncryptorUtil.h"
#include "LogCapture.h"
#include "ManualClock.h"
#include "ScopedClock.h"
#include "StandInPlatform.h"
#include "WaitUntil.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <sstream>

using nlohmann::json;
using namespace std::chrono_literals;

namespace {

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

const std::vector<std::pair<std::string, std::string>> kLoginCookies = {
    {"set-cookie",
     "SESSDATA=old; Path=/; Domain=bilibili.com; Expires=Sat, 04 Mar 2023 07:30:09 GMT; HttpOnly; Secure"},
    {"set-cookie", "SESSDATA=sess%2Cvalue; Path=/; Domain=bilibili.com"},
    {"set-cookie", "bili_jct=csrf123; Path=/"},
    {"set-cookie", "DedeUserID=5000000001;sid=sid9; Path=/"},
    {"set-cookie", "DedeUserID__ckMd5=ck; Path=/"},
};

class BiliLoginTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::filesystem::remove(Config::GetCookieFilePath());
        BilibiliConfigLoader::Install();
        platform_.Route(
            "GET", "/x/passport-login/web/qrcode/generate",
            StandInPlatform::Json(
                {{"code", 0},
                 {"data", {{"url", "https://passport.example/scan?qrcode_key=k1"}, {"qrcode_key", "k1"}}}}));
        platform_.Route("GET", "/x/web-interface/nav",
                        StandInPlatform::Json(
                            {{"code", 0}, {"data", {{"isLogin", true}, {"mid", 5000000001ULL}, {"uname", "robot"}}}}));
    }

    void RoutePoll(int dataCode, std::vector<std::pair<std::string, std::string>> cookies = {})
    {
        auto reply = StandInPlatform::Json({{"code", 0}, {"data", {{"code", dataCode}, {"url", ""}}}});
        for (auto& header : cookies) reply.headers.push_back(header);
        platform_.Route("GET", "/x/passport-login/web/qrcode/poll", reply);
    }

    void RouteSpi(const json& data)
    {
        platform_.Route("GET", "/x/frontend/finger/spi", StandInPlatform::Json({{"code", 0}, {"data", data}}));
    }

    StandInPlatform platform_;
    std::shared_ptr<BiliLogin> login_ = MakeBiliLogin();
};

}  // namespace

TEST(BiliLoginCookieTest, CollectsCookiesWithExactlyOneEqualsAndNoAttributes)
{
    const json cookie = BiliLogin::CollectCookie({
        "SESSDATA=a; Path=/; Expires=Sat, 04 Mar 2023 07:30:09 GMT; HttpOnly",
        "SESSDATA=b;bili_jct=c; domain=.bilibili.com; Max-Age=15551000; SameSite=None; PATH=/x",
        "x==y; y=1=2; empty=; =v",
    });
    EXPECT_EQ(cookie, json({{"SESSDATA", "b"}, {"bili_jct", "c"}, {"empty", ""}, {"", "v"}}));
    EXPECT_TRUE(BiliLogin::CollectCookie({"HttpOnly; Secure"}).empty());
}

TEST_F(BiliLoginTest, FullLoginStoresTheCookieFileAndHeaders)
{
    LogCapture log;
    RoutePoll(86101);
    RouteSpi({{"b_3", "B3-VALUE"}, {"b_4", "B4-VALUE"}});

    const auto url = login_->GetLoginUrl();
    ASSERT_TRUE(url);
    EXPECT_EQ(*url, "https://passport.example/scan?qrcode_key=k1");
    EXPECT_FALSE(login_->GetLoginInfo()) << "not scanned yet";
    RoutePoll(86090);
    EXPECT_FALSE(login_->GetLoginInfo()) << "scanned, not confirmed";
    // Polls that are not done log nothing of their own (earlier tests' stalled
    // requests may still end in the background, so count this file's lines).
    for (const auto& line : log.Lines())
        EXPECT_FALSE(line.file == "BiliLogin.cpp" && line.level >= LogLevel::Warning) << line.formatted;

    RoutePoll(0, kLoginCookies);
    ASSERT_TRUE(login_->GetLoginInfo()) << log.Dump();

    const auto polls = platform_.RequestsFor("/x/passport-login/web/qrcode/poll");
    ASSERT_EQ(polls.size(), 3u);
    EXPECT_EQ(polls.back().rawQuery, "qrcode_key=k1");
    const auto spi = platform_.RequestsFor("/x/frontend/finger/spi");
    ASSERT_EQ(spi.size(), 1u);
    EXPECT_EQ(spi[0].Header("Cookie"), "SESSDATA=sess%2Cvalue");
    EXPECT_EQ(spi[0].Header("User-Agent"), BiliRequestHeader::GetInstance().GetUserAgent());

    // The file deciphers to the compact cookie, members in byte order.
    const auto stored = EncryptorUtil::TryDecrypt(ReadFile(Config::GetCookieFilePath()));
    ASSERT_TRUE(stored);
    const json cookie = json::parse(*stored);
    EXPECT_EQ(*stored, cookie.dump());
    // Cookies only: none of the Set-Cookie attributes (Path, Domain, Expires).
    EXPECT_EQ(cookie, json({{"SESSDATA", "sess%2Cvalue"},
                            {"bili_jct", "csrf123"},
                            {"DedeUserID", "5000000001"},
                            {"sid", "sid9"},
                            {"DedeUserID__ckMd5", "ck"},
                            {"buvid3", "B3-VALUE"},
                            {"buvid4", "B4-VALUE"}}));

    // The loader reads it back, and every request now carries it.
    ASSERT_TRUE(BiliRequestHeader::GetInstance().LoadCookie(Config::GetCookieFilePath()));
    const std::string line = BiliRequestHeader::GetInstance().GetCookie().ToCookieHeader();
    EXPECT_EQ(line,
              "SESSDATA=sess%2Cvalue; buvid3=B3-VALUE; buvid4=B4-VALUE; bili_jct=csrf123; sid=sid9; "
              "DedeUserID=5000000001; DedeUserID__ckMd5=ck");
    EXPECT_EQ(platform_.RequestsFor("/x/web-interface/nav").back().Header("Cookie"), line);

    // No secret reached the log.
    for (const auto& logged : log.Lines()) {
        EXPECT_EQ(logged.formatted.find("sess%2Cvalue"), std::string::npos) << logged.formatted;
        EXPECT_EQ(logged.formatted.find("csrf123"), std::string::npos) << logged.formatted;
    }
}

TEST_F(BiliLoginTest, UnusableAnswersNeverReplaceAWorkingCookieFile)
{
    std::ofstream(Config::GetCookieFilePath()) << "working login";
    ASSERT_TRUE(login_->GetLoginUrl());

    struct Case {
        const char* what;
        std::vector<std::pair<std::string, std::string>> cookies;
        json spiData;
        const char* error;
    } cases[] = {
        {"no cookie pieces",
         {{"set-cookie", "HttpOnly; Secure"}},
         {{"b_3", "x"}, {"b_4", "y"}},
         "Failed to get cookie"},
        {"no SESSDATA", {{"set-cookie", "bili_jct=1"}}, {{"b_3", "x"}, {"b_4", "y"}}, "Failed to get cookie"},
        {"no buvid4", kLoginCookies, {{"b_3", "x"}}, nullptr},
        {"no sid",
         {{"set-cookie", "SESSDATA=s; bili_jct=j; DedeUserID=1; DedeUserID__ckMd5=c"}},
         {{"b_3", "x"}, {"b_4", "y"}},
         "Login cookie is incomplete; the cookie file is left unchanged"},
        {"byte that is not UTF-8",
         {{"set-cookie", "SESSDATA=s; bili_jct=j; sid=x\xff; DedeUserID=1; DedeUserID__ckMd5=c"}},
         {{"b_3", "x"}, {"b_4", "y"}},
         "The login cookie is not valid UTF-8 text; the login is not stored"},
    };
    for (const auto& c : cases) {
        LogCapture log;
        RoutePoll(0, c.cookies);
        RouteSpi(c.spiData);
        EXPECT_FALSE(login_->GetLoginInfo()) << c.what;
        if (c.error)
            EXPECT_TRUE(log.Contains(LogLevel::Error, c.error)) << c.what << "\n" << log.Dump();
        else
            EXPECT_EQ(log.CountContaining(LogLevel::Error, "e.what(): "), 1) << c.what << "\n" << log.Dump();
        EXPECT_EQ(ReadFile(Config::GetCookieFilePath()), "working login") << c.what;
    }
}

// Only the scan in force finishes a login. A completion whose scan is given
// up (a new code begun, the scan given up, its 15 s passed on the program's
// clock) ends at once without a login, and its device identifiers, coming
// after that, are dropped: the cookie file, the cookie in use and the
// account known stay those of the login before. An answer inside the 15 s
// completes the login.
TEST_F(BiliLoginTest, CompletionOfAScanGivenUpLeavesTheLoginBefore)
{
    ManualClock clock;
    ScopedClock installed(clock);
    RoutePoll(0, kLoginCookies);
    RouteSpi({{"b_3", "B3"}, {"b_4", "B4"}});
    ASSERT_TRUE(login_->GetLoginUrl());
    ASSERT_TRUE(login_->GetLoginInfo());
    const std::string fileBefore = ReadFile(Config::GetCookieFilePath());
    const std::string inUseBefore = BiliRequestHeader::GetInstance().GetCookie().ToCookieHeader();
    ASSERT_EQ(BilibiliConfig::GetInstance().GetUid(), 5000000001ULL);

    // Another account's confirmed scan, whose device identifiers wait for the test.
    const std::vector<std::string> otherScan = {"SESSDATA=other", "bili_jct=j2", "DedeUserID=5000000002",
                                                "DedeUserID__ckMd5=c2", "sid=s2"};
    std::atomic<bool> release{false};
    platform_.Route("GET", "/x/frontend/finger/spi",
                    StandInHttpServer::Reply{.headers = {{"Content-Type", "application/json"}},
                                             .body = R"({"code":0,"data":{"b_3":"X3","b_4":"X4"}})",
                                             .until = [&] { return release.load(); }});
    struct Row {
        const char* what;
        std::function<void(BiliLogin::Scan&)> giveUp;
    };
    const Row rows[] = {
        {"a new code", [&](BiliLogin::Scan&) { login_->BeginScan(); }},
        {"given up", [&](BiliLogin::Scan& scan) { login_->GiveUp(scan); }},
        {"its 15 s passed", [&](BiliLogin::Scan&) { clock.Advance(BiliLogin::kWaitLimit); }},
    };
    const auto spiAsked = [&] { return platform_.RequestsFor("/x/frontend/finger/spi").size(); };
    for (const auto& [what, giveUp] : rows) {
        SCOPED_TRACE(what);
        LogCapture log;
        release = false;
        const auto scan = login_->BeginScan();
        const std::size_t asked = spiAsked();
        auto completion = std::async(std::launch::async, [&] { return login_->CompleteLogin(scan, otherScan); });
        ASSERT_TRUE(WaitUntil([&] { return spiAsked() > asked; }));
        giveUp(*scan);
        ASSERT_EQ(completion.wait_for(5s), std::future_status::ready) << "the completion still waits";
        EXPECT_FALSE(completion.get());

        release = true;
        ASSERT_TRUE(WaitUntil([&] {
            return log.Contains(LogLevel::Warning, "The device identifiers came for a login code given up: dropped");
        })) << log.Dump();
        EXPECT_EQ(ReadFile(Config::GetCookieFilePath()), fileBefore);
        EXPECT_EQ(BiliRequestHeader::GetInstance().GetCookie().ToCookieHeader(), inUseBefore);
        EXPECT_EQ(BilibiliConfig::GetInstance().GetUid(), 5000000001ULL);
        const std::size_t polls = platform_.RequestsFor("/x/passport-login/web/qrcode/poll").size();
        EXPECT_FALSE(login_->PollConfirmation(scan));
        EXPECT_EQ(platform_.RequestsFor("/x/passport-login/web/qrcode/poll").size(), polls)
            << "a code given up is not asked about";
    }

    // Answered inside its 15 s: the other account's login is in use, and
    // the limit passing afterwards changes nothing.
    release = false;
    const auto scan = login_->BeginScan();
    const std::size_t asked = spiAsked();
    auto completion = std::async(std::launch::async, [&] { return login_->CompleteLogin(scan, otherScan); });
    ASSERT_TRUE(WaitUntil([&] { return spiAsked() > asked; }));
    clock.Advance(BiliLogin::kWaitLimit - 1s);
    release = true;
    EXPECT_TRUE(completion.get());
    clock.Advance(2s);
    EXPECT_EQ(BiliRequestHeader::GetInstance().GetCookie().GetDedeUserID(), 5000000002ULL);
    const auto stored = EncryptorUtil::TryDecrypt(ReadFile(Config::GetCookieFilePath()));
    ASSERT_TRUE(stored);
    EXPECT_EQ(json::parse(*stored).value("SESSDATA", ""), "other");
    EXPECT_EQ(BilibiliConfig::GetInstance().GetUid(), 0u) << "the account is expected anew";
}

// The login's replies carry its key and tokens: a reply cut short is named
// by the position where reading stopped, never quoted.
TEST_F(BiliLoginTest, CutShortRepliesAreNamedByPositionNeverQuoted)
{
    const std::string poll = R"({"code":0,"data":{"code":0,"url":"https://x.invalid/?SESSDATA=SECRET9C2B)";
    const std::string spi = R"({"code":0,"data":{"b_3":"SECRET5E1D)";
    const std::string generate = R"({"code":0,"data":{"qrcode_key":"SECRET7F3A)";
    const auto at = [](const std::string& cut) {
        return "e.what(): syntax error at byte " + std::to_string(cut.size() + 1);
    };
    LogCapture log;
    ASSERT_TRUE(login_->GetLoginUrl());
    auto pollReply = StandInPlatform::Text(poll);
    for (const auto& header : kLoginCookies) pollReply.headers.push_back(header);
    platform_.Route("GET", "/x/passport-login/web/qrcode/poll", pollReply);
    EXPECT_FALSE(login_->GetLoginInfo());
    RoutePoll(0, kLoginCookies);
    platform_.Route("GET", "/x/frontend/finger/spi", StandInPlatform::Text(spi));
    EXPECT_FALSE(login_->GetLoginInfo());
    platform_.Route("GET", "/x/passport-login/web/qrcode/generate", StandInPlatform::Text(generate));
    EXPECT_FALSE(login_->GetLoginUrl());

    for (const auto& cut : {poll, spi, generate}) EXPECT_EQ(log.Count(LogLevel::Error, at(cut)), 1) << log.Dump();
    EXPECT_EQ(log.Dump().find("SECRET"), std::string::npos) << log.Dump();
}

TEST_F(BiliLoginTest, FailuresOfTheLoginUrl)
{
    LogCapture log;
    platform_.Route("GET", "/x/passport-login/web/qrcode/generate",
                    StandInPlatform::Json({{"code", -1}, {"message", "denied"}}));
    EXPECT_FALSE(login_->GetLoginUrl());
    EXPECT_TRUE(log.Contains(LogLevel::Error, "danmuInfoJson[\"message\"].dump(4): \"denied\""));

    platform_.Route("GET", "/x/passport-login/web/qrcode/generate", StandInPlatform::Text("<html>"));
    EXPECT_EQ(login_->GetLoginQRCode(), nullptr);
    EXPECT_TRUE(log.Contains(LogLevel::Error, "Failed to get login URL"));

    platform_.Route("GET", "/x/passport-login/web/qrcode/generate", StandInPlatform::Text("", 500));
    EXPECT_FALSE(login_->GetLoginUrl());
    EXPECT_TRUE(log.Contains(LogLevel::Error, "Failed to get response"));

    login_->SetWaitLimit(200ms);
    platform_.Route("GET", "/x/passport-login/web/qrcode/generate", StandInHttpServer::Reply{.stall = true});
    EXPECT_FALSE(login_->GetLoginUrl());
    EXPECT_TRUE(log.Contains(LogLevel::Error, "future timeout"));
}

TEST_F(BiliLoginTest, QrSymbolOfTheLoginUrl)
{
    QRcode* symbol = login_->GetLoginQRCode();
    ASSERT_NE(symbol, nullptr);
    EXPECT_GE(symbol->version, 2);
    EXPECT_EQ(symbol->width, 17 + 4 * symbol->version);
    QRcode_free(symbol);
    // A poll before any URL was fetched goes without a query.
    auto fresh = MakeBiliLogin();
    RoutePoll(86101);
    platform_.ClearRequests();
    EXPECT_FALSE(fresh->GetLoginInfo());
    EXPECT_EQ(platform_.RequestsFor("/x/passport-login/web/qrcode/poll").at(0).rawQuery, "");
}
