#include "Endpoints.h"
#include "LogCapture.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <unistd.h>

TEST(EndpointsTest, FileValuesDefaultsAndBadTypes)
{
    const auto path = std::filesystem::temp_directory_path() /
                      ("corvalen-endpoints-test-" + std::to_string(::getpid()) + ".json");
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

    std::ofstream(path) << "[not an object";
    endpoints.LoadFile(path);
    EXPECT_EQ(endpoints.Text("host", "default"), "default");
    EXPECT_EQ(log.CountContaining(LogLevel::Error, "is not a JSON object"), 1);

    endpoints.LoadFile(path.string() + ".absent");
    EXPECT_EQ(endpoints.Integer("port", 7), 7);
    std::filesystem::remove(path);
    endpoints.Set("extraCaFile", ca);
}
