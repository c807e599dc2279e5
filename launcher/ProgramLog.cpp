#include "ProgramLog.h"

#include "Logger.h"

void StartProgramLog(const std::string& prefix)
{
    Logger::Options options;
    options.file = Logger::MakeTimestampedPath(prefix);
    options.level = LogLevel::Info;
    options.echoToConsole = true;
    options.asynchronous = true;
    Logger::Init(options);
    Logger::Get().flush_on(spdlog::level::info);
}
