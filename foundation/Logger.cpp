#include "Logger.h"

#include "LogFileProblem.h"
#include "LogThrottle.h"

#include <spdlog/async.h>
#include <spdlog/async_logger.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/rotating_file_sink.h>
#include <spdlog/sinks/stdout_color_sinks.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <mutex>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

#ifndef _WIN32
#include <unistd.h>
#endif

namespace Logger {
namespace {

// Upper-case level names, WARNING spelled out (spdlog says "warning").
class LevelFlag final : public spdlog::custom_flag_formatter {
public:
    void format(const spdlog::details::log_msg& msg, const std::tm&, spdlog::memory_buf_t& dest) override
    {
        const std::string_view name = LevelName(FromSpdlog(msg.level));
        dest.append(name.data(), name.data() + name.size());
    }
    std::unique_ptr<custom_flag_formatter> clone() const override { return std::make_unique<LevelFlag>(); }
};

std::unique_ptr<spdlog::formatter> MakeFormatter()
{
    auto formatter = std::make_unique<spdlog::pattern_formatter>();
    formatter->add_flag<LevelFlag>('*').set_pattern("[%s:%#] [%Y-%m-%d %H:%M:%S.%e] [%*] [%t] %v");
    return formatter;
}

std::mutex gMutex;
std::shared_ptr<spdlog::logger> gLogger;  // guarded by gMutex for replacement only
std::atomic<spdlog::logger*> gCurrent{nullptr};
// The process whose writer thread the asynchronous pool started (0: none
// yet). A child forked from it without exec (a death test) has no such
// thread: its queue cannot be drained, and joining the thread would crash.
std::atomic<long> gPoolProcess{0};
// Why the last Init's file could not be opened; none when it was, or none was asked.
std::optional<NoFile> gNoFile;  // guarded by gMutex

long ThisProcess()
{
#ifdef _WIN32
    return 1;  // no fork
#else
    return static_cast<long>(::getpid());
#endif
}

std::shared_ptr<spdlog::logger> MakeDefault()
{
    auto sink = std::make_shared<spdlog::sinks::stderr_color_sink_mt>();
    auto logger = std::make_shared<spdlog::logger>("corvalen", sink);
    logger->set_formatter(MakeFormatter());
    logger->set_level(spdlog::level::info);
    return logger;
}

std::filesystem::path FolderOf(const std::filesystem::path& file)
{
    return file.has_parent_path() ? file.parent_path() : std::filesystem::path(".");
}

bool AllDigits(std::string_view text)
{
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The name up to the "<ms>" of a timestamped log file: "log-" of
// "log-1700000000000.txt"; empty for a name of another form.
std::string PrefixOf(const std::filesystem::path& file)
{
    const std::string stem = file.stem().string();
    const auto dash = stem.rfind('-');
    if (dash == std::string::npos || !AllDigits(std::string_view(stem).substr(dash + 1))) return {};
    return stem.substr(0, dash + 1);
}

// Deletes the oldest files of earlier runs with the prefix of `file` until
// they take at most `keepBytes`. A name holds its run's start in
// milliseconds (all of the same width) and, once rotated, its place: newer
// runs first, and within a run the file being written, then ".1", ".2"...
// A folder that cannot be read to its end has what was read pruned; the
// error is returned (empty: none).
std::string PruneEarlierRuns(const std::filesystem::path& file, std::uintmax_t keepBytes)
{
    struct Earlier {
        std::string run;  // "<prefix>-<ms>"
        unsigned long place;
        std::filesystem::path path;
        std::uintmax_t size;
    };
    const std::string prefix = PrefixOf(file);
    if (prefix.empty()) return {};  // not a timestamped name: no runs to tell apart
    const std::string own = file.stem().string();
    const std::filesystem::path folder = FolderOf(file);
    std::error_code readError;
    std::vector<Earlier> earlier;
    for (std::filesystem::directory_iterator it(folder, readError), end; !readError && it != end;
         it.increment(readError)) {
        const std::string name = it->path().filename().string();
        if (name.rfind(prefix, 0) != 0 || name.size() < 4 || name.substr(name.size() - 4) != ".txt") continue;
        const std::string run = name.substr(0, name.find('.'));
        if (run == own || !AllDigits(std::string_view(run).substr(prefix.size()))) continue;
        const std::string rest = name.substr(run.size(), name.size() - 4 - run.size());  // "" or ".<n>"
        const unsigned long place = rest.size() > 1 ? std::strtoul(rest.c_str() + 1, nullptr, 10) : 0;
        std::error_code sizeError;
        const auto size = it->file_size(sizeError);
        if (!sizeError) earlier.push_back({run, place, it->path(), size});
    }
    std::sort(earlier.begin(), earlier.end(),
              [](const Earlier& a, const Earlier& b) { return a.run != b.run ? a.run > b.run : a.place < b.place; });
    std::uintmax_t kept = 0;
    bool full = false;
    for (const Earlier& old : earlier) {
        full = full || kept + old.size > keepBytes;  // this one and every older one go
        std::error_code ignored;                     // a file that stays is tried again at the next start
        if (full)
            std::filesystem::remove(old.path, ignored);
        else
            kept += old.size;
    }
    return readError ? readError.message() : std::string();
}

// The sink of the log file, or null with `why` set when it cannot be opened
// (its folder is a file, or cannot be made or written).
// The earlier runs' files are pruned first; `unread` says why the folder
// could not be read to its end.
spdlog::sink_ptr OpenFileSink(const Options& options, std::string& why, std::string& unread)
{
    std::error_code ec;
    if (options.file.has_parent_path()) std::filesystem::create_directories(options.file.parent_path(), ec);
    const std::size_t fileBytes = std::max<std::size_t>(options.maxFileBytes, 1);
    unread = PruneEarlierRuns(options.file, std::uintmax_t{fileBytes} * (options.rotatedFiles + 1));
    // The file is opened here first, for the system's own reason when it
    // cannot be (the sink's message repeats the path around it); a missing
    // folder that could not be made is that folder's reason.
    std::FILE* probe = std::fopen(options.file.string().c_str(), "ab");
    if (!probe) {
        const int error = errno;
        why = error == ENOENT && ec ? ec.message() : std::generic_category().message(error);
        return nullptr;
    }
    std::fclose(probe);
    try {
        return std::make_shared<spdlog::sinks::rotating_file_sink_mt>(options.file.string(), fileBytes,
                                                                      options.rotatedFiles);
    } catch (const spdlog::spdlog_ex& e) {
        why = e.what();
        return nullptr;
    }
}

}  // namespace

spdlog::logger& Get()
{
    if (auto* logger = gCurrent.load(std::memory_order_acquire)) return *logger;
    std::lock_guard lock(gMutex);
    if (!gLogger) {
        gLogger = MakeDefault();
        gCurrent.store(gLogger.get());
    }
    return *gLogger;
}

void Init(const Options& options)
{
    std::vector<spdlog::sink_ptr> sinks;
    std::string noFile;  // why the file could not be opened
    std::string unread;  // why the log folder could not be read to its end
    if (!options.file.empty()) {
        if (auto file = OpenFileSink(options, noFile, unread)) sinks.push_back(std::move(file));
    }
    // Without its file the run keeps its console log, whatever was asked.
    if (options.echoToConsole || !noFile.empty())
        sinks.push_back(std::make_shared<spdlog::sinks::stderr_color_sink_mt>());
    sinks.insert(sinks.end(), options.extraSinks.begin(), options.extraSinks.end());

    std::shared_ptr<spdlog::logger> logger;
    if (options.asynchronous) {
        static std::once_flag poolOnce;
        std::call_once(poolOnce, [] {
            spdlog::init_thread_pool(8192, 1);
            gPoolProcess.store(ThisProcess());
        });
        logger = std::make_shared<spdlog::async_logger>("corvalen", sinks.begin(), sinks.end(), spdlog::thread_pool(),
                                                        spdlog::async_overflow_policy::block);
    } else {
        logger = std::make_shared<spdlog::logger>("corvalen", sinks.begin(), sinks.end());
    }
    logger->set_formatter(MakeFormatter());
    logger->set_level(ToSpdlog(options.level));
    logger->flush_on(spdlog::level::warn);
    // The previous logger stays alive: a thread may be inside it right now.
    static std::vector<std::shared_ptr<spdlog::logger>> retired;
    {
        std::lock_guard lock(gMutex);
        if (gLogger) retired.push_back(gLogger);
        gLogger = std::move(logger);
        gCurrent.store(gLogger.get());
    }
    {
        std::lock_guard lock(gMutex);
        gNoFile = noFile.empty() ? std::nullopt : std::optional<NoFile>(NoFile{options.file, noFile});
    }
    // Without its file the run writes nothing into the folder: what could
    // not be read of it matters only beside a file.
    if (!noFile.empty())
        LOG_WARNING("Cannot open the log file {}; this run logs to the console (stderr) only", FileProblem());
    else if (!unread.empty())
        LOG_WARNING("Cannot read the log folder {} to its end ({}): earlier runs' files may take more room",
                    FolderOf(options.file).string(), unread);
}

std::optional<NoFile> WhyNoFile()
{
    std::lock_guard lock(gMutex);
    return gNoFile;
}

std::string FileProblem()
{
    const auto noFile = WhyNoFile();
    return noFile ? fmt::format("{}: {}", noFile->file.string(), noFile->reason) : std::string();
}

std::filesystem::path MakeTimestampedPath(const std::string& prefix)
{
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    return fmt::format("{}-{}.txt", prefix, ms);
}

void SetLevel(LogLevel level) { Get().set_level(ToSpdlog(level)); }

void Flush() { Get().flush(); }

void Shutdown()
{
    LogThrottle::WriteHeldBack();
    Get().flush();
    spdlog::shutdown();
}

bool Drain(std::chrono::milliseconds limit)
{
    if (const long pool = gPoolProcess.load(); pool != 0 && pool != ThisProcess()) return false;
    // Counts a flood that stopped left without a line, queued before the end.
    LogThrottle::WriteHeldBack();
    // spdlog's asynchronous flush() only queues a request; shutting the
    // writer down does wait for the queue, so that runs on a helper thread
    // and this one waits for it at most `limit`.
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> finished = done->get_future();
    std::thread([done] {
        Shutdown();
        done->set_value();
    }).detach();
    return finished.wait_for(limit) == std::future_status::ready;
}

spdlog::level::level_enum ToSpdlog(LogLevel level)
{
    switch (level) {
    case LogLevel::Trace: return spdlog::level::trace;
    case LogLevel::Debug: return spdlog::level::debug;
    case LogLevel::Info: return spdlog::level::info;
    case LogLevel::Warning: return spdlog::level::warn;
    case LogLevel::Error: return spdlog::level::err;
    case LogLevel::Critical: return spdlog::level::critical;
    case LogLevel::Off: return spdlog::level::off;
    }
    return spdlog::level::info;
}

LogLevel FromSpdlog(spdlog::level::level_enum level)
{
    switch (level) {
    case spdlog::level::trace: return LogLevel::Trace;
    case spdlog::level::debug: return LogLevel::Debug;
    case spdlog::level::info: return LogLevel::Info;
    case spdlog::level::warn: return LogLevel::Warning;
    case spdlog::level::err: return LogLevel::Error;
    case spdlog::level::critical: return LogLevel::Critical;
    default: return LogLevel::Off;
    }
}

const char* LevelName(LogLevel level)
{
    switch (level) {
    case LogLevel::Trace: return "TRACE";
    case LogLevel::Debug: return "DEBUG";
    case LogLevel::Info: return "INFO";
    case LogLevel::Warning: return "WARNING";
    case LogLevel::Error: return "ERROR";
    case LogLevel::Critical: return "CRITICAL";
    case LogLevel::Off: return "OFF";
    }
    return "OFF";
}

}  // namespace Logger
