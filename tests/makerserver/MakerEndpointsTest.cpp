#include "MakerEndpoints.h"

#include "Endpoints.h"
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
    Endpoints::Get().Set("makerAppToken", "token-1");
    MakerEndpoints configured = MakerEndpoints::Load();
    EXPECT_EQ(configured.host, "maker.example.org");
    EXPECT_EQ(configured.port, "443");
    EXPECT_EQ(configured.publicKeyPem, "-----BEGIN PUBLIC KEY-----\nAAAA\n-----END PUBLIC KEY-----\n");
    EXPECT_EQ(configured.appToken, "token-1");
    ResetEndpoints();
}
