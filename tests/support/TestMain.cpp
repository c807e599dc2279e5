// Test main of every test executable: a synchronous logger at TRACE that
// feeds LogCapture, the test CA trusted through "extraCaFile", a clean
// working directory of the test's own, and an abort for any wait on the
// shared worker pool (PoolWaitCheck).

#include "Endpoints.h"
#include "LogCapture.h"
#include "Logger.h"
#include "PoolWaitCheck.h"
#include "TestPki.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    PoolWaitCheck::AbortOnPoolWait(true);
    std::filesystem::create_directories("/tmp/corvalen-xdg");

    Logger::Options options;
    options.level = LogLevel::Trace;
    options.asynchronous = false;
    options.echoToConsole = std::getenv("CORVALEN_TEST_LOG") != nullptr;
    options.extraSinks.push_back(TestLog::CaptureSink());
    Logger::Init(options);

    // Every TLS peer of the tests is a loopback stand-in signed by this CA.
    Endpoints::Get().Set("extraCaFile", TestPki::Get().CaFile().string());

    const int result = RUN_ALL_TESTS();
    Logger::Flush();
    return result;
}
