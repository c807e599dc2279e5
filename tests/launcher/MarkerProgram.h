#pragma once

// Small shell scripts standing in for the programs that the launcher and the
// updater start. Each adds its working directory as a line to a marker file:
// the new contents are written under a temporary name and renamed into
// place, so that a marker that exists holds its whole line. A test waits for
// the marker and for the script's end (WaitForMarkerProgram): what it reads
// is complete, and no started script outlives the test.

#include <chrono>
#include <filesystem>
#include <string>

// How long a test waits at most for a program it started to do what the test
// waits for, or to end: generous, for a loaded machine; a passing test never
// waits it out.
inline constexpr std::chrono::milliseconds kProgramPatience{60000};
// The same for QProcess's waits.
inline constexpr int kProgramPatienceMs = static_cast<int>(kProgramPatience.count());

// Writes such a script at `path`; `marker` is the marker's file name
// (relative to where the script runs), `tag` makes the script's bytes, and
// so its hash, distinct.
void WriteMarkerProgram(const std::filesystem::path& path, const std::string& marker, const std::string& tag);

// Whether a process runs a program of the folder `dir`: a marker program runs as "/bin/sh <dir>/<name>" (the launcher and the
// updater start it by absolute path) until it ends.
bool ProgramRunningFrom(const std::filesystem::path& dir);

// Waits up to `timeout` until a marker program of the folder `dir` has put
// `marker` in place and no program of `dir` runs any more; true when both.
bool WaitForMarkerProgram(const std::filesystem::path& dir, const std::string& marker,
                          std::chrono::milliseconds timeout = kProgramPatience);
