#include "LogCapture.h"
#include "Logger.h"
#include "ScratchFolder.h"
#include "WaitUntil.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include <unistd.h>

TEST(LoggerTest, LinesStartWithCallSiteAndUseLevelNames)
{
    LogCapture log;
    const int line = __LINE__ + 1;
    LOG_WARNING("value {} of {}", 1, "two");
    const auto lines = log.Lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].text, "value 1 of two");
    EXPECT_EQ(lines[0].level, LogLevel::Warning);
    const std::string prefix = "[LoggerTest.cpp:" + std::to_string(line) + "] ";
    EXPECT_EQ(lines[0].formatted.rfind(prefix, 0), 0u) << lines[0].formatted;
    EXPECT_NE(lines[0].formatted.find("[WARNING]"), std::string::npos);
}

TEST(LoggerTest, FileLoggerFiltersBelowItsLevel)
{
    // A folder of this process's own: another run of these tests may be busy in its own.
    const ScratchFolder scratch("corvalen-logger-test-");
    const auto& dir = scratch.Path();
    const auto file = Logger::MakeTimestampedPath((dir / "log").string());
    EXPECT_TRUE(std::regex_match(file.filename().string(), std::regex(R"(log-\d{13}\.txt)")));

    Logger::Options production;
    production.file = file;
    production.level = LogLevel::Warning;
    production.asynchronous = true;
    Logger::Init(production);
    LOG_INFO("not written");
    LOG_WARNING("written {}", 1);
    LOG_CRITICAL("written {}", 2);
    Logger::Flush();

    // Back to the test logger before reading (flush of the async writer).
    Logger::Options test;
    test.level = LogLevel::Trace;
    test.asynchronous = false;
    test.extraSinks.push_back(TestLog::CaptureSink());
    Logger::Init(test);

    std::string content;
    WaitUntil([&] {
        std::ifstream in(file);
        std::stringstream buffer;
        buffer << in.rdbuf();
        content = buffer.str();
        return content.find("written 2") != std::string::npos;
    });
    EXPECT_EQ(content.find("not written"), std::string::npos);
    EXPECT_NE(content.find("[WARNING] "), std::string::npos);
    EXPECT_NE(content.find("[CRITICAL] "), std::string::npos);
    EXPECT_NE(content.find("written 1"), std::string::npos);
    EXPECT_EQ(content.rfind("[LoggerTest.cpp:", 0), 0u) << content;
}
