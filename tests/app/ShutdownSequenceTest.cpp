// The shutdown ends the process itself, so each case runs in a child process
// (a death test): the exit code and the log file it leaves are what counts.
// The logger is asynchronous there, as in the program.

#include "Logger.h"
#include "ShutdownSequence.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <thread>
#include <unistd.h>

namespace {

// The child runs the test again from its start in a process of its own: it
// finds the parent's folder through the environment it inherits.
std::filesystem::path LogFile(const std::string& name)
{
    constexpr const char* kVariable = "CORVALEN_SHUTDOWN_TEST_DIR";
    if (!std::getenv(kVariable)) {
        const auto dir = std::filesystem::temp_directory_path() / ("corvalen-shutdown-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir);
        ::setenv(kVariable, dir.c_str(), 1);
    }
    return std::filesystem::path(std::getenv(kVariable)) / name;
}

std::string ReadFile(const std::filesystem::path& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// In the child: the program's logger settings, writing to `file`.
void StartProgramLogger(const std::filesystem::path& file)
{
    Logger::Options options;
    options.file = file;
    options.level = LogLevel::Warning;
    options.asynchronous = true;
    Logger::Init(options);
}

class ShutdownSequenceTest : public ::testing::Test {
protected:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
    // Only the parent gets here: the children end in the shutdown.
    static void TearDownTestSuite()
    {
        std::error_code ignored;
        if (const char* dir = std::getenv("CORVALEN_SHUTDOWN_TEST_DIR")) std::filesystem::remove_all(dir, ignored);
    }
};

TEST_F(ShutdownSequenceTest, HangingStepIsEndedByTheWatchdogWithItsOwnCode)
{
    const auto log = LogFile("hang.txt");
    std::filesystem::remove(log);
    EXPECT_EXIT(
        {
            StartProgramLogger(log);
            ShutdownSequence::Configure({.steps = {[] { std::this_thread::sleep_for(std::chrono::hours(1)); }},
                                         .watchdogDelay = std::chrono::seconds(1)});
            ShutdownSequence::OnAboutToQuit();
        },
        ::testing::ExitedWithCode(ShutdownSequence::kWatchdogExitCode), "");
    const std::string text = ReadFile(log);
    EXPECT_NE(text.find("[ERROR]"), std::string::npos) << text;
    EXPECT_NE(text.find("Graceful shutdown timed out, forcing process termination."), std::string::npos) << text;
}

struct Ending {
    const char* name;
    int requestedCode;
    int exitCode;
};

class ShutdownEndingTest : public ShutdownSequenceTest, public ::testing::WithParamInterface<Ending> {};

// Every step runs in order, a failing step does not stop the rest, the
// records logged last reach the file, and the code asked for is the
// process's exit code.
TEST_P(ShutdownEndingTest, RunsEveryStepAndEndsWithTheCodeAskedFor)
{
    const Ending ending = GetParam();
    const auto log = LogFile(std::string(ending.name) + ".txt");
    std::filesystem::remove(log);
    EXPECT_EXIT(
        {
            StartProgramLogger(log);
            ShutdownSequence::SetExitCode(ending.requestedCode);
            ShutdownSequence::Configure(
                {.steps = {[] { LOG_ERROR("step one"); },
                           [] { throw std::runtime_error("step two failed"); },
                           [] {
                               // Many records just before the end: all must be written.
                               for (int i = 0; i < 2000; ++i) LOG_WARNING("step three record {}", i);
                           }},
                 .watchdogDelay = std::chrono::seconds(30)});
            ShutdownSequence::OnAboutToQuit();
        },
        ::testing::ExitedWithCode(ending.exitCode), "");
    const std::string text = ReadFile(log);
    const auto one = text.find("step one");
    const auto two = text.find("Shutdown step failed: step two failed");
    const auto last = text.find("step three record 1999");
    ASSERT_NE(one, std::string::npos) << text;
    ASSERT_NE(two, std::string::npos) << text;
    ASSERT_NE(last, std::string::npos) << "the last records were lost";
    EXPECT_LT(one, two);
    EXPECT_LT(two, last);
    EXPECT_EQ(text.find("Graceful shutdown timed out"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Codes, ShutdownEndingTest,
                         ::testing::Values(Ending{"normal", 0, 0}, Ending{"loadFailure", -1, 255}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
