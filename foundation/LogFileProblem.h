#pragma once

// Why a run has no log file, in its two parts, for the window that tells the
// user (the log's own line is Logger::FileProblem). Part of the logger
// (Logger.cpp).

#include <filesystem>
#include <optional>
#include <string>

namespace Logger {

struct NoFile {
    std::filesystem::path file;  // the file the last Init could not open
    std::string reason;          // the system's reason, e.g. "Permission denied"
};

// None when the last Init opened its file or was given none. Any thread.
std::optional<NoFile> WhyNoFile();

}  // namespace Logger
