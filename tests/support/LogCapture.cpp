#include "LogCapture.h"

#include "LogThrottle.h"

#include <spdlog/details/log_msg.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/base_sink.h>

#include <filesystem>

namespace {

class CaptureSinkImpl final : public spdlog::sinks::base_sink<std::mutex> {
public:
    std::mutex linesMutex;
    std::vector<LogLine> lines;
    int active = 0;

protected:
    void sink_it_(const spdlog::details::log_msg& msg) override
    {
        spdlog::memory_buf_t formatted;
        formatter_->format(msg, formatted);
        std::string whole(formatted.data(), formatted.size());
        while (!whole.empty() && (whole.back() == '\n' || whole.back() == '\r')) whole.pop_back();
        LogLine line{Logger::FromSpdlog(msg.level),
                     msg.source.filename ? std::filesystem::path(msg.source.filename).filename().string() : "",
                     msg.source.line, std::string(msg.payload.data(), msg.payload.size()), std::move(whole)};
        std::lock_guard lock(linesMutex);
        if (active > 0) lines.push_back(std::move(line));
    }
    void flush_() override {}
};

std::shared_ptr<CaptureSinkImpl>& Impl()
{
    static auto sink = std::make_shared<CaptureSinkImpl>();
    return sink;
}

}  // namespace

namespace TestLog {
std::shared_ptr<spdlog::sinks::sink> CaptureSink() { return Impl(); }
}  // namespace TestLog

LogCapture::LogCapture()
{
    // Lines held back for having come within a second of an earlier test's.
    LogThrottle::ForgetEarlierLines();
    std::lock_guard lock(Impl()->linesMutex);
    ++Impl()->active;
    Impl()->lines.clear();
}

LogCapture::~LogCapture()
{
    std::lock_guard lock(Impl()->linesMutex);
    --Impl()->active;
}

std::vector<LogLine> LogCapture::Lines() const
{
    std::lock_guard lock(Impl()->linesMutex);
    return Impl()->lines;
}

int LogCapture::Count(LogLevel level, const std::string& text) const
{
    int count = 0;
    for (const auto& line : Lines())
        if (line.level == level && line.text == text) ++count;
    return count;
}

int LogCapture::CountContaining(LogLevel level, const std::string& part) const
{
    int count = 0;
    for (const auto& line : Lines())
        if (line.level == level && line.text.find(part) != std::string::npos) ++count;
    return count;
}

std::map<std::string, int> LogCapture::CountPerCallSite(LogLevel atLeast) const
{
    std::map<std::string, int> counts;
    for (const auto& line : Lines())
        if (line.level >= atLeast) ++counts[line.file + ":" + std::to_string(line.line)];
    return counts;
}

void LogCapture::Clear()
{
    LogThrottle::ForgetEarlierLines();
    std::lock_guard lock(Impl()->linesMutex);
    Impl()->lines.clear();
}

std::string LogCapture::Dump() const
{
    std::string out;
    for (const auto& line : Lines()) out += line.formatted + "\n";
    return out;
}
