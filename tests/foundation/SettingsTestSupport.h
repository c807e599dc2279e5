#pragma once

// Shared pieces of the settings and database tests: the process runs in a
// scratch working directory of its own (removed at the end), the three
// database keys are test keys known to the sqlcipher shell, and a scratch
// folder per test keeps each test's files apart.

#include <cstdint>
#include <filesystem>
#include <string>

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

}  // namespace SettingsTest
