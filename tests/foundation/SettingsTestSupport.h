#pragma once

// Shared pieces of the settings and database tests: the process runs in a
// scratch working directory of its own (removed at the end), the three
// database keys are test keys known to the sqlcipher shell, and a scratch
// folder per test keeps each test's files apart.

#include "Config.h"
#include "ManualClock.h"
#include "ScopedClock.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace SettingsTest {

inline constexpr const char* kHistoryKey = "history test key";
inline constexpr const char* kResourceKey = "resource test key";
inline constexpr const char* kCommonKey = "common test key";

// The working directory of the whole test process.
std::filesystem::path WorkDir();

// A fresh empty folder inside the working directory, unique per call.
std::filesystem::path ScratchDir();

// Runs `program` (e.g. "sqlcipher", "sqlite3") on `file` with `script` as its
// standard input; standard output and error together.
std::string RunShell(const std::string& program, const std::filesystem::path& file, const std::string& script);

// Makes the platform session values name `uid` as the logged-in robot.
void LogInAs(std::uint64_t uid);

// Asks `store` for a new robot code and waits for its registration; whether
// the code was kept.
bool FreshCode(Config& store);

}  // namespace SettingsTest

// A fresh settings store with fake hooks in place of the upper layers: the
// uploads, downloads, code registrations and timer re-arms it asks for are
// recorded here. The robot is logged in as kRobotUid, whose document (a
// stored row without settings) the store has loaded; time stands still.
class SettingsFixture : public ::testing::Test {
protected:
    static constexpr std::uint64_t kRobotUid = 4242;

    void SetUp() override;
    void TearDown() override;

    std::size_t Uploads();
    std::pair<std::uint64_t, std::string> LastUpload();

    ManualClock clock_;
    ScopedClock installedClock_{clock_};  // after the clock it installs
    std::mutex mutex_;
    std::vector<std::pair<std::uint64_t, std::string>> uploads_;
    std::vector<std::uint64_t> downloads_;
    std::optional<MakerAnswer> downloadAnswer_;
    std::vector<std::pair<std::string, std::string>> registrations_;
    std::optional<MakerAnswer> registerAnswer_ = MakerAnswer{200, "ok", ""};
    std::vector<std::vector<std::int32_t>> rearms_;
    std::unique_ptr<Config> config_;
};
