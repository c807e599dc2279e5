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
    // the upload still runs; a held row is not written), then starts its
    // upload and returns at once.
    static void Save(std::uint64_t uid, const std::string& text);

    // The completion of an upload: logs the answer, nothing else.
    static void OnUploaded(const std::optional<MakerAnswer>& answer);

    // The document to apply for `uid` (0: no account): its settings row,
    // else its download from the maker's server (stored in the row when it
    // reads as an object); without such a text an object whose only member
    // is "timestamp" with the value 0. A row that is no JSON object counts
    // as missing once its text is kept byte for byte in a new owner-only
    // file "config-unreadable-<ms since 1970>.json" in the working
    // directory (an ERROR names it); when that file cannot be written, the
    // row is left alone for the rest of the run. Then the one-time
    // migration of the legacy settings file at `legacyPath` may replace the
    // document.
    static nlohmann::json Load(std::uint64_t uid, const std::string& legacyPath);

private:
    // The stored object of `uid`, else the downloaded one; nothing when
    // neither reads as an object.
    static std::optional<nlohmann::json> StoredDocument(std::uint64_t uid);
    // The maker's copy when it reads as an object, stored in the row when
    // `storeInRow`; a room id in it counts as chosen.
    static std::optional<nlohmann::json> Downloaded(std::uint64_t uid, bool storeInRow);
    // `text` parsed when it is a JSON object; otherwise `reason` says why not.
    static std::optional<nlohmann::json> ReadObject(const std::string& text, std::string& reason);
    // Keeps the unreadable row's text and logs the ERROR; false, with the
    // row held, when it could not be kept.
    static bool SetAsideUnreadable(std::uint64_t uid, const std::string& text, const std::string& reason);
    // The full name of the new file holding `text`, or nothing (logged).
    static std::optional<std::string> KeepUnreadable(const std::string& text);
    // A legacy file holding an object without "timestamp" replaces
    // `document`; the file is then rewritten with the time stamped in, so
    // that it is taken once.
    static void MigrateLegacyFile(const std::string& path, nlohmann::json& document);
};
