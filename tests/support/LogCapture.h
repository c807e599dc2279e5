#pragma once

// Captures what the code under test logs. The test main installs one
// capture sink on a synchronous logger; a LogCapture collects the lines
// logged while it lives, from every thread. Its start, and Clear, let the
// next line of each throttled call site through (LOG_THROTTLED), whatever
// came before.

#include "Logger.h"

#include <spdlog/sinks/sink.h>

#include <map>
#include <mutex>
#include <string>
#include <vector>

struct LogLine {
    LogLevel level;
    std::string file;  // base name of the call site's file
    int line;
    std::string text;       // the formatted message, without prefix
    std::string formatted;  // the whole line as written to a file
};

class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<LogLine> Lines() const;
    // Lines of exactly this level and text.
    int Count(LogLevel level, const std::string& text) const;
    bool Contains(LogLevel level, const std::string& text) const { return Count(level, text) > 0; }
    // Lines of this level whose text contains `part`.
    int CountContaining(LogLevel level, const std::string& part) const;
    // Lines of `atLeast` or a higher level per call site ("File.cpp:12"):
    // a flood within one second shows every call site at most once.
    std::map<std::string, int> CountPerCallSite(LogLevel atLeast = LogLevel::Info) const;
    void Clear();
    // All captured lines, one per row, for failure messages.
    std::string Dump() const;
};

namespace TestLog {
// The sink the test main installs; created on first use.
std::shared_ptr<spdlog::sinks::sink> CaptureSink();
}  // namespace TestLog
