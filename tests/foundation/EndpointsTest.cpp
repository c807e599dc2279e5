#include "Endpoints.h"
#include "LogCapture.h"
#include "ScratchFolder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <unistd.h>

TEST(EndpointsTest, FileValuesDefaultsAndBadTypes)
{
    const ScratchFolder scratch("corvalen-endpoints-");
    const auto path = scratch / "endpoints.json";
    std::ofstream(path) << R"({"host": "https://127.0.0.1:8443", "port": 22136, "flag": true, "wrong": 5})";
    Endpoints& endpoints = Endpoints::Get();
    const std::string ca = endpoints.ExtraCaFile();
    endpoints.LoadFile(path);

    LogCapture log;
    EXPECT_EQ(endpoints.Text("host", "https://example"), "https://127.0.0.1:8443");
    EXPECT_EQ(endpoints.Text("missing", "built-in"), "built-in");
    EXPECT_EQ(endpoints.Integer("port", 1), 22136);
    EXPECT_TRUE(endpoints.Flag("flag", false));
    EXPECT_EQ(endpoints.Text("wrong", "fallback"), "fallback");
    EXPECT_TRUE(log.Contains(LogLevel::Error, "endpoints key wrong must be a string; the built-in value is used"));

    std::ofstream(path) << "[1, 2]";
    endpoints.LoadFile(path);
    EXPECT_EQ(endpoints.Text("host", "default"), "default");
    EXPECT_EQ(log.CountContaining(LogLevel::Error, "is not a JSON object"), 1);

    // Not JSON at all: the position is named, the text (secrets) is not.
    std::ofstream(path) << "{\"host\": \"x\",\n  \"cipherKey\": \"SECRET-TEXT\" \"port\": 1}";
    endpoints.LoadFile(path);
    EXPECT_EQ(endpoints.Text("host", "default"), "default");
    EXPECT_EQ(log.Count(LogLevel::Error,
                        path.string() + " is not valid JSON (line 2, column 35); built-in endpoints are used"),
              1)
        << log.Dump();
    for (const auto& line : log.Lines()) EXPECT_EQ(line.formatted.find("SECRET"), std::string::npos) << line.formatted;

    endpoints.LoadFile(path.string() + ".absent");
    EXPECT_EQ(endpoints.Integer("port", 7), 7);
    endpoints.Set("extraCaFile", ca);
}

// Each key takes the JSON type that says its value plainly; a port also as
// digit text. Anything else names the key and keeps the built-in value.
TEST(EndpointsTest, NaturalTypesAreAcceptedAndOthersNamed)
{
    Endpoints& endpoints = Endpoints::Get();
    const std::string ca = endpoints.ExtraCaFile();
    struct Case {
        nlohmann::json value;
        std::int64_t integer;  // Integer(key, -1)
        std::int32_t port;     // Port(key, 443)
    };
    const Case cases[] = {
        {8443, 8443, 8443},
        {"8443", 8443, 8443},
        {"0", 0, 443},
        {70000, 70000, 443},
        {-5, -5, 443},
        {" 8443", -1, 443},
        {"8443x", -1, 443},
        {"", -1, 443},
        {8443.0, -1, 443},
        {true, -1, 443},
        {nlohmann::json::array({8443}), -1, 443},
        {18446744073709551615ULL, -1, 443},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value.dump());
        LogCapture log;
        endpoints.Set("somePort", c.value);
        EXPECT_EQ(endpoints.Integer("somePort", -1), c.integer);
        EXPECT_EQ(endpoints.Port("somePort", 443), c.port);
        const bool integerRefused = c.integer == -1;
        EXPECT_EQ(log.Count(LogLevel::Error, "endpoints key somePort must be an integer; the built-in value is used"),
                  integerRefused ? 2 : 0)
            << log.Dump();
        EXPECT_EQ(log.CountContaining(LogLevel::Error, "endpoints key somePort must be a port from 1 to 65535"),
                  !integerRefused && c.port == 443 ? 1 : 0);
    }
    endpoints.Reset();
    endpoints.Set("extraCaFile", ca);
}
