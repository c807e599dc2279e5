#include "MakerEndpoints.h"

#include "EncryptorUtil.h"
#include "Endpoints.h"
#include "LogCapture.h"
#include "TestPki.h"

#include <gtest/gtest.h>

namespace {
// Back to the test main's endpoints: only the test CA.
void ResetEndpoints()
{
    Endpoints::Get().Reset();
    Endpoints::Get().Set("extraCaFile", TestPki::Get().CaFile().string());
}
}  // namespace

TEST(MakerEndpointsTest, BuiltInValuesAndOverrides)
{
    ResetEndpoints();

    MakerEndpoints defaults = MakerEndpoints::Load();
    EXPECT_EQ(defaults.host, "maker.invalid");
    EXPECT_EQ(defaults.port, "8080");
    EXPECT_EQ(defaults.publicKeyPem, "");
    EXPECT_EQ(defaults.appToken, "");

    Endpoints::Get().Set("makerHost", "maker.example.org");
    Endpoints::Get().Set("makerPort", "443");
    Endpoints::Get().Set("makerPublicKey", "-----BEGIN PUBLIC KEY-----\nAAAA\n-----END PUBLIC KEY-----\n");
    const auto enciphered = EncryptorUtil::TryEncrypt("token-1");
    ASSERT_TRUE(enciphered);
    Endpoints::Get().Set("makerAppToken", *enciphered);
    MakerEndpoints configured = MakerEndpoints::Load();
    EXPECT_EQ(configured.host, "maker.example.org");
    EXPECT_EQ(configured.port, "443");
    EXPECT_EQ(configured.publicKeyPem, "-----BEGIN PUBLIC KEY-----\nAAAA\n-----END PUBLIC KEY-----\n");
    EXPECT_EQ(configured.appToken, "token-1");
    ResetEndpoints();
}

// The port as a number or as digit text; anything else keeps the built-in one.
TEST(MakerEndpointsTest, PortInItsNaturalTypes)
{
    const std::pair<nlohmann::json, const char*> table[] = {{8443, "8443"},    {"8443", "8443"}, {80, "80"},
                                                            {"84 43", "8080"}, {8443.5, "8080"}, {0, "8080"}};
    for (const auto& [value, port] : table) {
        ResetEndpoints();
        LogCapture log;
        Endpoints::Get().Set("makerPort", value);
        EXPECT_EQ(MakerEndpoints::Load().port, port) << value.dump();
        EXPECT_EQ(log.CountContaining(LogLevel::Error, "endpoints key makerPort must be"),
                  port == std::string("8080") ? 1 : 0)
            << log.Dump();
    }
    ResetEndpoints();
}

// The application token is a secret like the others in the file: a text that
// does not decipher counts as none, and is never shown.
TEST(MakerEndpointsTest, AppTokenThatDoesNotDecipherIsNoToken)
{
    ResetEndpoints();
    for (const char* stored : {"plain-token-in-clear", "QUJDREVGR0hJSktMTU5PUFFSU1RVVldY"}) {
        LogCapture log;
        Endpoints::Get().Set("makerAppToken", stored);
        EXPECT_EQ(MakerEndpoints::Load().appToken, "") << stored;
        EXPECT_EQ(
            log.Count(LogLevel::Error, "endpoints key makerAppToken does not decipher; no application token is sent"),
            1)
            << log.Dump();
        for (const auto& line : log.Lines())
            EXPECT_EQ(line.formatted.find(stored), std::string::npos) << line.formatted;
    }
    ResetEndpoints();
}
