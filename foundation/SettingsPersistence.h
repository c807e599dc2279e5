#pragma once

// Where the settings document of the robot account is kept: the settings
// row of the history database under the robot uid, the copy on the maker's
// server (reached through SettingsSync) and, for one load only, the legacy
// settings file. Nothing here takes the settings store's lock or throws to
// its caller; failures are logged.
//
// A document that was not read from a good copy (the row, or the maker's
// copy) is provisional (SettingsDocument.h): it is stored in the row with
// its mark, so the mark outlives the run, and never uploaded. Texts that a
// load could not take whole are kept aside, byte for byte, in a new
// owner-only file of the working directory, a name never reused:
//   config-unreadable-<ms since 1970>.json   a row that is no JSON object
//   config-provisional-<ms>.json             a provisional row the maker's copy replaced
//   config-replaced-<ms>.json                a document the legacy settings file replaced
//   config-mistyped-<ms>.json                a document with members of the wrong type

#include "DataBase.h"
#include "PendingMakersCopy.h"
#include "SettingsSync.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// What SettingsPersistence::Load found for one account.
struct LoadedSettings {
    std::uint64_t uid = 0;
    // The document to apply; it carries the provisional mark when it is one.
    nlohmann::json document;
    // The stored or downloaded text the document was read from; empty when
    // it was made from the defaults or taken from the legacy file.
    std::string text;
    // A provisional row whose maker's answer had not come within the load's
    // wait: the answer, once it comes (SettingsPersistence::TakeOver).
    std::shared_ptr<PendingMakersCopy> late;
    // The legacy settings file the document was taken from, and its text
    // with the time stamped in; empty when none was taken. The file is
    // rewritten (StampLegacyFile) only once the document is applied and
    // stored: a load that is overtaken before it applies leaves it for the
    // next one.
    std::string legacyPath;
    std::string legacyStamped;
};

class SettingsPersistence {
public:
    // How long a load waits for the maker's copy. Without a usable row the
    // copy is all there is; with a provisional row a working document is at
    // hand, and the start (on the GUI thread, before the window shows) must
    // not stall on a silent maker: the download goes on (on the background
    // lane, up to kCopyWait) and its answer is handed on (LoadedSettings::late).
    static constexpr std::chrono::milliseconds kCopyWait{std::chrono::seconds(30)};
    static constexpr std::chrono::milliseconds kProvisionalCopyWait{std::chrono::seconds(5)};

    // Starts the upload of `text` as the maker's copy for `uid`; `done` gets
    // the answer once it is logged (empty also when no upload could start).
    static void Upload(std::uint64_t uid, const std::string& text, SettingsSync::UploadDone done);
    // Stores `text` in the settings row of `uid` without waiting for the
    // database (DataBase::SaveConfig): written at once, or kept in memory
    // (later reads of the row in this run see it) and written in order once
    // another program's write lock has gone. `written`, when given, runs once
    // this text is in the row. False when refused (a held row is not
    // written) or the history file did not open; a write that fails later
    // has an ERROR line of its own and runs `refused`, when given.
    static bool Store(std::uint64_t uid, const std::string& text, std::function<void()> written = {},
                      std::function<void()> refused = {});

    // The maker's copy replaces the provisional row whose text was
    // `provisionalText`: that text is kept aside first, then `apply` decides
    // (the caller's store takes the copy, or refuses it) and, told so, stores
    // the copy's text in the row with it (Store), so that the row holds only
    // a copy the store took; a refused one leaves the row alone and its kept
    // file is removed. When the text could not be kept, `apply` is told not
    // to store and the row is left alone for the rest of the run (logged).
    // Returns what `apply` returned.
    static bool TakeOver(std::uint64_t uid, const std::string& provisionalText, const MakersCopy& copy,
                         const std::function<bool(bool storeRow)>& apply);

    // The completion of an upload: logs the answer, nothing else.
    static void OnUploaded(const std::optional<MakerAnswer>& answer);

    // The document to apply for `uid` (0: no account, a provisional default
    // document):
    // - a readable row without the provisional mark: that row;
    // - a provisional row: the maker's copy is asked for again. A copy that
    //   reads takes over (stored in the row, the provisional text kept aside
    //   first, a WARNING names the file); a definite "no copy" makes the row
    //   the account's good document; a failure keeps it provisional;
    // - an empty row: the maker's copy (stored in the row), else on "no
    //   copy" the defaults as a good document, else provisional defaults;
    // - a row that is no JSON object: its text is kept aside (an ERROR names
    //   the file; when that fails the row is left alone for the rest of the
    //   run), then as an empty row;
    // - a row that could not be read at all (the database failed): nothing
    //   is downloaded, the document is the provisional defaults and the row
    //   is left alone until a later read of it succeeds;
    // - a row behind another program's lock (the read here never waits for
    //   it): no document (null), nothing decided.
    // "No copy" is a code-200 answer without data or a code-404 answer; no
    // answer, another code or data that is no JSON object is a failure. The
    // maker's copy is waited for at most kCopyWait, or kProvisionalCopyWait
    // with a provisional row. A downloaded room id without "roomIdChosen"
    // counts as chosen only when it is not the default room. Then the
    // one-time migration of the legacy settings file at `legacyPath` may
    // replace the document; not while the row is left alone (it could not
    // be read or its unreadable text not kept): the file then waits.
    // Load reads the row now (DataBase::GetConfig, which never waits); the
    // second form takes the row a read queued to the history file's writer
    // found (DataBase::ReadConfig), as a login's set-up does: Busy there
    // (the file stayed locked to the end) is a row not read.
    static LoadedSettings Load(std::uint64_t uid, const std::string& legacyPath);
    static LoadedSettings Load(std::uint64_t uid, const std::string& legacyPath, const DataBase::SettingsRow& row);

    // Rewrites the legacy settings file `loaded` took with the time stamped
    // in, so that it is taken once.
    static void StampLegacyFile(const LoadedSettings& loaded);

    // Keeps `text`, whose members `keys` were not applied, in a new
    // config-mistyped file with a WARNING naming the keys and the file;
    // false when it could not be kept.
    static bool KeepMistyped(const std::string& text, const std::vector<std::string>& keys);

private:
    // The row of `uid` read now, never waiting: Busy behind another program's lock.
    static DataBase::SettingsRow ReadRowNow(std::uint64_t uid);
    static LoadedSettings StoredSettings(std::uint64_t uid, const DataBase::SettingsRow& row);
    // A provisional row `document` (text `text`) and the maker's answer.
    static LoadedSettings ResolveProvisional(std::uint64_t uid, nlohmann::json document, const std::string& text);
    // No usable row: the maker's copy (stored in the row when `storeInRow`),
    // the defaults, or provisional defaults.
    static LoadedSettings FromMaker(std::uint64_t uid, bool storeInRow);
    static MakersCopy Download(std::uint64_t uid, std::chrono::milliseconds limit);
    // `text` parsed when it is a JSON object; otherwise `reason` says why
    // not, by position only (the text may hold an authorization code).
    static std::optional<nlohmann::json> ReadObject(const std::string& text, std::string& reason);
    // Keeps the unreadable row's text and logs the ERROR; false, with the
    // row held, when it could not be kept.
    static bool SetAsideUnreadable(std::uint64_t uid, const std::string& text, const std::string& reason);
    // The full name of the new file "<prefix>-<ms>.json" holding `text`, or
    // nothing (logged).
    static std::optional<std::string> KeepAside(const char* prefix, const std::string& text);
    // A legacy file holding an object without "timestamp" replaces
    // `loaded`'s document, never over provisional settings (it waits for a
    // load of the account's own); `loaded` names the file and its stamped
    // text for StampLegacyFile. The text of the document it replaces is
    // kept aside first (a WARNING names the file; when it cannot be kept the
    // file waits), and that document's authorization code is carried over
    // when the file holds none.
    static void MigrateLegacyFile(const std::string& path, LoadedSettings& loaded);
};
