#pragma once

// Where the settings document of the robot account is kept: the settings
// row of the history database under the robot uid, the copy on the maker's
// server (reached through SettingsSync) and, for one load only, the legacy
// settings file. Nothing here takes the settings store's lock or throws to
// its caller; failures are logged.

#include "SettingsSync.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>

class SettingsPersistence {
public:
    // Stores `text` in the settings row of `uid` (a failure is logged and
    // the upload still runs), then starts its upload and returns at once.
    static void Save(std::uint64_t uid, const std::string& text);

    // The completion of an upload: logs the answer, nothing else.
    static void OnUploaded(const std::optional<MakerAnswer>& answer);

    // The document to apply for `uid` (0: no account): its settings row,
    // else its download from the maker's server (stored in the row when not
    // empty); without a text, or with one that does not parse, an object
    // whose only member is "timestamp" with the value 0. Then the one-time
    // migration of the legacy settings file at `legacyPath` may replace it.
    static nlohmann::json Load(std::uint64_t uid, const std::string& legacyPath);

private:
    // The stored or downloaded text; empty when there is none.
    static std::string StoredText(std::uint64_t uid);
    // A legacy file holding an object without "timestamp" replaces
    // `document`; the file is then rewritten with the time stamped in, so
    // that it is taken once.
    static void MigrateLegacyFile(const std::string& path, nlohmann::json& document);
};
