#pragma once

// The program's one logger: spdlog behind a small facade. Every line starts
// with "[file:line]" of its call site, messages are "{}" formats, and the
// level names are TRACE, DEBUG, INFO, WARNING, ERROR and CRITICAL.

#include <spdlog/spdlog.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

enum class LogLevel { Trace, Debug, Info, Warning, Error, Critical, Off };

namespace Logger {

// Where and what to write; `echoToConsole` also prints each line on stderr.
//
// The file is bounded: once it holds maxFileBytes it is renamed
// "<name>.1.txt" (the one before to ".2", and so on) and a new one begun;
// past rotatedFiles the oldest goes. At Init, the files of earlier runs
// with the same prefix ("<prefix>-<ms>...txt" in the same folder) are
// deleted, oldest first, until they take at most as much as this run may:
// the folder holds at most 2 * maxFileBytes * (rotatedFiles + 1) per prefix.
// A file named otherwise (no "-<ms>" at the end) leaves other files alone.
struct Options {
    std::filesystem::path file;  // empty: no file
    std::size_t maxFileBytes = 10u << 20;
    std::size_t rotatedFiles = 4;
    LogLevel level = LogLevel::Info;
    bool echoToConsole = false;
    bool asynchronous = true;                                      // false keeps the writer on the caller (tests)
    std::vector<std::shared_ptr<spdlog::sinks::sink>> extraSinks;  // e.g. a test capture
};

// Replaces the process logger. Safe to call more than once (tests do).
// A file that cannot be opened (its folder is a file, or cannot be made or
// written) leaves the run without one: it logs to stderr, echoToConsole or
// not, and its first line there says why.
void Init(const Options& options);
// Why the run has no log file: "<file>: <reason>" of the last Init that
// could not open its file; empty when it opened one or was given none. Any
// thread.
std::string FileProblem();

// "<prefix>-<ms since 1970>.txt", e.g. "./Log/log-1700000000000.txt".
std::filesystem::path MakeTimestampedPath(const std::string& prefix);

void SetLevel(LogLevel level);
void Flush();
// Writes the counts of throttled lines still held back (LOG_THROTTLED),
// drains the asynchronous writer and stops it; call once before exit.
void Shutdown();
// Shutdown bounded by `limit`, for a process about to end itself: true when
// every queued record was written; false when the writer did not finish in
// time (it is left to finish on its own). Later records are lost. False at
// once in a child forked without exec, which has no writer thread.
bool Drain(std::chrono::milliseconds limit);

spdlog::logger& Get();
spdlog::level::level_enum ToSpdlog(LogLevel level);
LogLevel FromSpdlog(spdlog::level::level_enum level);
const char* LevelName(LogLevel level);

}  // namespace Logger

#define CORVALEN_LOG(level, ...)                                                                      \
    ::Logger::Get().log(::spdlog::source_loc{__FILE__, __LINE__, static_cast<const char*>(__func__)}, \
                        ::Logger::ToSpdlog(level), __VA_ARGS__)

#define LOG_TRACE(...) CORVALEN_LOG(::LogLevel::Trace, __VA_ARGS__)
#define LOG_DEBUG(...) CORVALEN_LOG(::LogLevel::Debug, __VA_ARGS__)
#define LOG_INFO(...) CORVALEN_LOG(::LogLevel::Info, __VA_ARGS__)
#define LOG_WARNING(...) CORVALEN_LOG(::LogLevel::Warning, __VA_ARGS__)
#define LOG_ERROR(...) CORVALEN_LOG(::LogLevel::Error, __VA_ARGS__)
#define LOG_CRITICAL(...) CORVALEN_LOG(::LogLevel::Critical, __VA_ARGS__)
