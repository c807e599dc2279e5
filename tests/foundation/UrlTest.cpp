// URL parsing, redirect resolution and percent-encoding.

#include "LogCapture.h"
#include "Url.h"

#include <gtest/gtest.h>

namespace {

TEST(UrlEncodeTest, EncodesEveryByteButTheUnreservedOnes)
{
    EXPECT_EQ(UrlEncode("a b+~"), "a%20b%2B~");
    EXPECT_EQ(UrlEncode("\xE4\xBD\xA0"), "%E4%BD%A0");
    EXPECT_EQ(UrlEncode("!'()*&=/?%"), "%21%27%28%29%2A%26%3D%2F%3F%25");
    EXPECT_EQ(UrlEncode("AZaz09-._~"), "AZaz09-._~");
    EXPECT_EQ(UrlEncode(std::string("\0\xFF", 2)), "%00%FF");
}

TEST(UrlEncodeTest, DecodesLikeTheEncoderAndToleratesBadEscapes)
{
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"%4G", "\x04"},                     // one hex digit is enough, the G is consumed
        {"abc%", "abc%"},                    // too close to the end
        {"a%4", "a%4"},   {"%zz1", "%zz1"},  // no hex digit: the "%" stays
        {"a+b", "a b"},   {"%E4%BD%A0%20", "\xE4\xBD\xA0 "},
        {"%-1", "\xFF"},
    };
    for (const auto& [encoded, decoded] : cases) EXPECT_EQ(UrlDecode(encoded), decoded) << encoded;
    const std::string text = "名 字+!'()*~%";
    EXPECT_EQ(UrlDecode(UrlEncode(text)), text);
}

TEST(UrlTest, ConstructorPicksTheSchemeByPortAndKeepsTheFirstPair)
{
    EXPECT_EQ(Url("h", 80, "/").GetScheme(), "http");
    EXPECT_EQ(Url("h", 443, "/").GetScheme(), "https");
    EXPECT_EQ(Url("h", 8080, "/").GetScheme(), "https");

    Url url("h", 8443, "/p", {{"a", "1"}, {"a", "2"}});
    EXPECT_EQ(url.GetParams().at("a"), "1");
    url.SetParams({{"k", "a b"}, {"k", "x"}});
    EXPECT_EQ(url.GetQueryString(), "k=a%20b");
    EXPECT_EQ(url.GetTargetWithQuery(), "/p?k=a%20b");
    EXPECT_EQ(url.GetTarget(), "/p");
    EXPECT_EQ(url.ToString(), "h:8443/p?k=a%20b");
    EXPECT_EQ(Url("h", 80, "/bare").GetTargetWithQuery(), "/bare");

    url.SetParams({{"x", "1"}, {"y", "2"}});
    const auto query = url.GetQueryString();
    EXPECT_TRUE(query == "x=1&y=2" || query == "y=2&x=1") << query;
}

TEST(UrlTest, ParseQueryLetsLaterItemsWin)
{
    Url url;
    url.ParseQuery("a=1&a=2&b&&c=%20x+y=z&");
    const Url::Params expected = {{"a", "2"}, {"b", ""}, {"c", " x y=z"}};
    EXPECT_EQ(url.GetParams(), expected);
}

// A URL text (or redirect location) and the Url it gives.
struct UrlCase {
    std::string text;
    std::string scheme, host;
    int port;
    std::string path, fragment;
    Url::Params params;
};

void ExpectUrl(const Url& url, const UrlCase& c)
{
    EXPECT_EQ(url.GetScheme(), c.scheme);
    EXPECT_EQ(url.GetHost(), c.host);
    EXPECT_EQ(url.GetPort(), c.port);
    EXPECT_EQ(url.GetTarget(), c.path);
    EXPECT_EQ(url.GetFragment(), c.fragment);
    EXPECT_EQ(url.GetParams(), c.params);
}

TEST(UrlTest, ParsesAbsoluteAndSchemeLessTexts)
{
    const std::vector<UrlCase> cases = {
        {"HTTPS://Api.Example.com/x", "https", "Api.Example.com", 443, "/x", "", {}},
        {"Http://h", "http", "h", 80, "/", "", {}},
        {"example.com", "http", "example.com", 80, "/", "", {}},
        {"https://user:pw@host:8443/p/q?a=1&b=%E4%BD%A0#frag",
         "https",
         "host",
         8443,
         "/p/q",
         "frag",
         {{"a", "1"}, {"b", "\xE4\xBD\xA0"}}},
        {"https://h/p?a=1#x&b=2", "https", "h", 443, "/p", "x&b=2", {{"a", "1"}}},
        {"https://[::1]/p", "https", "[::1]", 443, "/p", "", {}},
        {"http://[::1]:8443", "http", "[::1]", 8443, "/", "", {}},
        {"http://h:8080abc/x", "http", "h", 8080, "/x", "", {}},
        {"http://h:70000", "http", "h", 70000, "/", "", {}},
        {"wss://h/sub", "wss", "h", 80, "/sub", "", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        Url url;
        ASSERT_TRUE(url.Parse(c.text));
        ExpectUrl(url, c);
    }
}

TEST(UrlTest, RejectsMalformedTextsWithOneLineEach)
{
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", "URL 为空，无法解析"},
        {"http:///path", "URL 缺少主机部分，无法解析"},
        {"?a=1", "URL 缺少主机部分，无法解析"},
        {"http://h:/p", "URL 端口部分为空，无法解析"},
        {"http://h:ab/p", "URL 端口部分非数字，无法解析"},
        {"http://h:99999999999", "URL 端口部分非数字，无法解析"},
    };
    for (const auto& [text, message] : cases) {
        SCOPED_TRACE(text);
        LogCapture log;
        Url url;
        EXPECT_FALSE(url.Parse(text));
        EXPECT_EQ(log.Lines().size(), 1u) << log.Dump();
        EXPECT_TRUE(log.Contains(LogLevel::Error, message)) << log.Dump();
        if (!text.empty() && text.find("//h:") != std::string::npos) { EXPECT_EQ(url.GetPort(), -1); }
    }
}

TEST(UrlTest, ResolvesRedirectLocations)
{
    Url base;
    ASSERT_TRUE(base.Parse("https://h:8443/x/y/z?q=0#top"));
    const std::vector<UrlCase> cases = {
        {"../c/./d/", "https", "h", 8443, "/x/c/d/", "", {}},
        {"?q=1", "https", "h", 8443, "/x/y", "", {{"q", "1"}}},
        {"/abs/../p?z=1#f", "https", "h", 8443, "/abs/../p", "f", {{"z", "1"}}},
        {"../../../../a", "https", "h", 8443, "/a", "", {}},
        {"..", "https", "h", 8443, "/x", "", {}},
        {"http://other:81/o?k=v", "http", "other", 81, "/o", "", {{"k", "v"}}},
        {"//cdn.example/img", "https", "cdn.example", 443, "/img", "", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        ExpectUrl(Url::Resolve(base, c.text), c);
    }

    const Url same = Url::Resolve(base, "");
    EXPECT_EQ(same.ToString(), base.ToString());
    EXPECT_EQ(same.GetFragment(), "top");
}

TEST(UrlTest, ResolveFallsBackToRelativeAndIgnoresTheBaseQuery)
{
    Url base;
    ASSERT_TRUE(base.Parse("https://h/x/y"));
    LogCapture log;
    const Url url = Url::Resolve(base, "/next?u=http://x");
    EXPECT_TRUE(log.Contains(LogLevel::Error, "URL 缺少主机部分，无法解析")) << log.Dump();
    EXPECT_EQ(url.GetHost(), "h");
    EXPECT_EQ(url.GetTarget(), "/next");
    EXPECT_EQ(url.GetParams().at("u"), "http://x");

    // A session's base path still carries its query.
    EXPECT_EQ(Url::Resolve(Url("h", 443, "/a/b?x=1/2"), "c").GetTarget(), "/a/c");
}

}  // namespace
