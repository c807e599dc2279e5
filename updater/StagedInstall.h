#pragma once

#include <filesystem>
#include <string>

// Moves everything below `staging` to the same place below `target`,
// replacing files there; folders are merged. A symbolic link in `target`
// where the release has a folder is replaced by a real folder, so nothing is
// written outside `target`. A file that cannot be replaced does not stop the
// others. Returns an empty text on success, else what failed.
std::string MoveStagedFiles(const std::filesystem::path& staging, const std::filesystem::path& target);
