// The platform's request signature over queries and form bodies.

#include "ManualClock.h"
#include "ScopedClock.h"
#include "SharedFixtures.h"
#include "Url.h"
#include "WbiSign.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace {

const std::string kMixKey = "ea1db124af3c7062474693fa704f4ff8";

TEST(WbiSignTest, PublishedVectorsGiveTheirDigestAndTheSortedQuery)
{
    const auto path = SharedFixtures::Root() / "wbi.json";
    REQUIRE_FIXTURE(path);
    const auto fixture = nlohmann::json::parse(std::ifstream(path));
    ASSERT_EQ(fixture.at("mixin_key").get<std::string>(), kMixKey);

    for (const auto& vector : fixture.at("vectors")) {
        SCOPED_TRACE(vector.at("id").get<std::string>());
        std::unordered_map<std::string, std::string> params;
        for (const auto& pair : vector.at("params")) params[pair.at(0)] = pair.at(1);
        params["wts"] = std::to_string(vector.at("wts").get<long long>());
        const std::string digest = vector.at("w_rid");

        EXPECT_EQ(SignWbiParams(params, kMixKey).at("w_rid"), digest);
        // The query carries every item in name order: w_rid right before wts.
        std::string expected = vector.at("computed_string_to_sign_without_key");
        expected.replace(expected.find("wts="), 4, "w_rid=" + digest + "&wts=");
        EXPECT_EQ(BuildWbiQuery(params, kMixKey), expected);
    }
}

TEST(WbiSignTest, SignsFilteredEncodedValuesButSendsThemUnfiltered)
{
    // "(", "*" and friends are left out of the signature text only.
    const std::map<std::string, std::string> raw = {{"v", "a(b)!'*"}, {"wts", "100"}};
    const std::map<std::string, std::string> filtered = {{"v", "ab"}, {"wts", "100"}};
    EXPECT_EQ(FilterWbiValue("a(b)!'*c"), "abc");
    EXPECT_EQ(SignWbiParams(raw, "").at("w_rid"), "fa15faea78a323c7d0def48ab8405abb");  // MD5("v=ab&wts=100")
    EXPECT_EQ(SignWbiParams(raw, kMixKey).at("w_rid"), SignWbiParams(filtered, kMixKey).at("w_rid"));
    const std::string query = BuildWbiQuery(raw, kMixKey);
    EXPECT_EQ(query.substr(0, query.find('&')), "v=a%28b%29%21%27%2A");

    // An empty key signs the parameter text alone.
    EXPECT_EQ(SignWbiParams(std::map<std::string, std::string>{{"a", "1"}, {"wts", "100"}}, "").at("w_rid"),
              "6baad8a24b7c11386a949132a30f5d51");  // MD5("a=1&wts=100")
}

TEST(WbiSignTest, OrdersByBytesReplacesDigestAndStampsTheClockTime)
{
    ManualClock clock;
    clock.SetNow(Clock::SystemTime(std::chrono::seconds(1702204169)));
    const ScopedClock installed(clock);

    const std::unordered_map<std::string, std::string> params = {
        {"type", "0"}, {"id", "7"}, {"w_rid", "stale"}, {"Zeta", "z"}};
    const WbiParams signedParams = SignWbiParams(params, kMixKey);
    std::vector<std::string> names;
    for (const auto& [name, value] : signedParams) names.push_back(name);
    EXPECT_EQ(names, (std::vector<std::string>{"Zeta", "id", "type", "w_rid", "wts"}));
    EXPECT_EQ(signedParams.at("wts"), "1702204169");
    EXPECT_NE(signedParams.at("w_rid"), "stale");
    EXPECT_EQ(signedParams.at("w_rid").size(), 32u);
    EXPECT_EQ(signedParams.at("w_rid").find_first_not_of("0123456789abcdef"), std::string::npos);
}

TEST(WbiSignTest, UrlSignsItsQueryWithTheGivenKey)
{
    Url url("api.live.example", 443, "/xlive/web-room/v1/index/getDanmuInfo");
    EXPECT_EQ(url.GetTargetWithWbiParamSafeQuery(kMixKey), "/xlive/web-room/v1/index/getDanmuInfo");

    url.SetParams({{"foo", "114"}, {"bar", "514"}, {"zab", "1919810"}, {"wts", "1702204169"}});
    EXPECT_EQ(url.GetTargetWithWbiParamSafeQuery(kMixKey),
              "/xlive/web-room/v1/index/getDanmuInfo?bar=514&foo=114&w_rid=8f6f2b5b3d485fe1886cec6a0be8c5d4"
              "&wts=1702204169&zab=1919810");

    url.SetParams({{"hello", "世 界"}, {"wts", "1744823207"}, {"foo", "114"}, {"bar", "514"}});
    EXPECT_EQ(url.GetTargetWithWbiParamSafeQuery(kMixKey),
              "/xlive/web-room/v1/index/getDanmuInfo?bar=514&foo=114&hello=%E4%B8%96%20%E7%95%8C"
              "&w_rid=93acf59d85f74453e40cea00056c3daf&wts=1744823207");
}

}  // namespace
