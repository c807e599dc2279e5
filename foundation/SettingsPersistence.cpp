#include "SettingsPersistence.h"

#include "Clock.h"
#include "DataBase.h"
#include "JsonErrorText.h"
#include "Logger.h"
#include "OwnerOnlyFile.h"
#include "SettingsDocument.h"
#include "SharedThreadPool.h"
#include "SqlRows.h"

#include <fmt/format.h>
#include <boost/asio/post.hpp>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <stdexcept>
#include <utility>

using nlohmann::json;

namespace {

// Robot uids whose settings row is never written while the program runs:
// its unreadable text could not be copied aside (for the whole run), or it
// could not be read at all (until a later read of it succeeds). Guarded by
// the mutex.
enum class HoldReason { Unreadable, NotRead };

struct HeldRows {
    std::mutex mutex;
    std::map<std::uint64_t, HoldReason> uids;
};

HeldRows& Held()
{
    static HeldRows held;
    return held;
}

bool IsHeld(std::uint64_t uid)
{
    std::lock_guard lock(Held().mutex);
    return Held().uids.count(uid) != 0;
}

void Hold(std::uint64_t uid, HoldReason reason)
{
    std::lock_guard lock(Held().mutex);
    auto [it, added] = Held().uids.try_emplace(uid, reason);
    if (!added && reason == HoldReason::Unreadable) it->second = reason;
}

// The row was read: a hold for a failed read ends.
void ReleaseRead(std::uint64_t uid)
{
    std::lock_guard lock(Held().mutex);
    const auto it = Held().uids.find(uid);
    if (it != Held().uids.end() && it->second == HoldReason::NotRead) Held().uids.erase(it);
}

constexpr const char* kRobotCodeKey = "robotAuthorizationCode";

// Whether `document` holds an authorization code: any value but none, null
// or an empty text.
bool HoldsCode(const json& document)
{
    const auto code = document.find(kRobotCodeKey);
    if (code == document.end() || code->is_null()) return false;
    return !code->is_string() || !code->get_ref<const std::string&>().empty();
}

json Defaults(bool provisional)
{
    json document{{"timestamp", 0}};
    SettingsDocument::SetProvisional(document, provisional);
    return document;
}

}  // namespace

void SettingsPersistence::Upload(std::uint64_t uid, const std::string& text, SettingsSync::UploadDone done)
{
    auto logged = [done](std::optional<MakerAnswer> answer) {
        OnUploaded(answer);
        if (done) done(std::move(answer));
    };
    if (!SettingsSync::Upload(uid, text, logged) && done) done(std::nullopt);
}

bool SettingsPersistence::Store(std::uint64_t uid, const std::string& text, std::function<void()> written,
                                std::function<void()> refused)
{
    if (IsHeld(uid)) {
        LOG_ERROR("The settings row keeps its unreadable text: this save is not stored");
        return false;
    }
    try {
        return DataBase::GetInstance().SaveConfig(uid, text, std::move(written), std::move(refused));
    } catch (const std::exception& e) {
        LOG_ERROR("The settings of {} are not stored: the history file did not open ({})", uid, e.what());
        return false;
    }
}

void SettingsPersistence::OnUploaded(const std::optional<MakerAnswer>& answer)
{
    if (!answer) {
        LOG_ERROR("Failed to upload config");
    } else if (answer->code == 200) {
        LOG_INFO("Config uploaded successfully");
    } else {
        LOG_ERROR("Failed to upload config, code: {}, body: {}", answer->code, answer->message);
    }
}

LoadedSettings SettingsPersistence::Load(std::uint64_t uid, const std::string& legacyPath)
{
    return Load(uid, legacyPath, uid == 0 ? DataBase::SettingsRow{} : ReadRowNow(uid));
}

LoadedSettings SettingsPersistence::Load(std::uint64_t uid, const std::string& legacyPath,
                                         const DataBase::SettingsRow& row)
{
    LoadedSettings loaded;
    if (uid == 0) {
        LOG_WARNING("No logged-in account: no settings are read or downloaded");
        loaded.document = Defaults(true);
    } else {
        loaded = StoredSettings(uid, row);
        // The migration is used up once done: while the row takes no writes
        // (or was not read) its document could not be kept, and it would
        // replace one not known.
        if (IsHeld(uid) || loaded.document.is_null()) return loaded;
    }
    // Provisional settings may not be the account's (its own, code
    // included, may be in the maker's copy that was not had): the file
    // would replace them, register a code over the user's and be uploaded
    // over that copy. It waits for a load that has the account's settings.
    if (SettingsDocument::IsProvisional(loaded.document)) return loaded;
    MigrateLegacyFile(legacyPath, loaded);
    return loaded;
}

DataBase::SettingsRow SettingsPersistence::ReadRowNow(std::uint64_t uid)
{
    DataBase::SettingsRow row;
    try {
        row.text = DataBase::GetInstance().GetConfig(uid);
        row.state = DataBase::SettingsRow::State::Read;
    } catch (const SQLite::Exception& e) {
        row.state = SqlRows::MetLock(e) ? DataBase::SettingsRow::State::Busy : DataBase::SettingsRow::State::Failed;
        row.failure = e.what();
    } catch (const std::exception& e) {
        row.failure = e.what();  // the history file did not open (logged)
    }
    return row;
}

LoadedSettings SettingsPersistence::StoredSettings(std::uint64_t uid, const DataBase::SettingsRow& row)
{
    switch (row.state) {
    case DataBase::SettingsRow::State::Busy:
        // Behind another program's lock the row is not unreadable: nothing
        // is decided, it is read again.
        LOG_WARNING("The stored settings wait for another program's lock on the history file: not read yet");
        return {uid};
    case DataBase::SettingsRow::State::Failed:
        // Not an empty row: what it holds is unknown, so nothing may replace
        // it, neither the maker's copy nor the defaults (already logged).
        Hold(uid, HoldReason::NotRead);
        LOG_WARNING(
            "The stored settings could not be read: the defaults are provisional, the settings row is left as "
            "it is and nothing is uploaded");
        return {uid, Defaults(true), ""};
    case DataBase::SettingsRow::State::Read: break;
    }
    ReleaseRead(uid);
    const std::string& text = row.text;
    if (text.empty()) return FromMaker(uid, true);
    std::string reason;
    if (auto document = ReadObject(text, reason)) {
        if (SettingsDocument::IsProvisional(*document)) return ResolveProvisional(uid, *std::move(document), text);
        return {uid, *std::move(document), text};
    }
    // Unreadable: treated as missing, once its text is safe elsewhere.
    return FromMaker(uid, SetAsideUnreadable(uid, text, reason));
}

LoadedSettings SettingsPersistence::ResolveProvisional(std::uint64_t uid, json document, const std::string& text)
{
    // The download runs on the lane for as long as the maker may take; the
    // load waits for it only briefly.
    auto pending = std::make_shared<PendingMakersCopy>();
    boost::asio::post(GetBackgroundLane(), [uid, pending] {
        MakersCopy copy;
        try {
            copy = Download(uid, kCopyWait);
        } catch (const std::exception& e) {
            LOG_ERROR("The maker's copy of the settings could not be had: {}", e.what());
        }
        pending->Deliver(std::move(copy));
    });
    const auto copy = pending->WaitFor(kProvisionalCopyWait);
    if (!copy) {
        LOG_WARNING(
            "The maker's copy of the settings has not come yet: the settings stay provisional and are not "
            "uploaded until its answer comes");
        return {uid, std::move(document), text, std::move(pending)};
    }
    switch (copy->state) {
    case MakersCopy::State::Copy:
        TakeOver(uid, text, *copy, [&](bool storeRow) {
            if (storeRow) Store(uid, copy->text);
            return true;
        });
        return {uid, copy->document, copy->text};
    case MakersCopy::State::None:
        LOG_INFO("The maker holds no copy of the settings: the provisional settings become the account's");
        SettingsDocument::SetProvisional(document, false);
        return {uid, std::move(document), text};
    case MakersCopy::State::Failed: break;
    }
    LOG_WARNING(
        "The maker's copy of the settings could not be had: the settings stay provisional and are not "
        "uploaded");
    return {uid, std::move(document), text};
}

bool SettingsPersistence::TakeOver(std::uint64_t uid, const std::string& provisionalText, const MakersCopy& copy,
                                   const std::function<bool(bool storeRow)>& apply)
{
    const auto kept = KeepAside("config-provisional", provisionalText);
    // The row follows the store: a copy the store refused never lands in it.
    if (!apply(kept.has_value())) {
        std::error_code ignored;
        if (kept) std::filesystem::remove(*kept, ignored);
        return false;
    }
    if (kept) {
        LOG_WARNING("The maker's copy of the settings replaces the provisional settings, which are kept in {}", *kept);
    } else {
        LOG_ERROR(
            "The provisional settings could not be kept, so the settings row is not replaced while the "
            "program runs");
        Hold(uid, HoldReason::Unreadable);
    }
    return true;
}

LoadedSettings SettingsPersistence::FromMaker(std::uint64_t uid, bool storeInRow)
{
    MakersCopy copy = Download(uid, kCopyWait);
    switch (copy.state) {
    case MakersCopy::State::Copy:
        if (storeInRow) Store(uid, copy.text);
        return {uid, std::move(copy.document), std::move(copy.text)};
    case MakersCopy::State::None:
        LOG_INFO("The maker holds no copy of the settings: the account starts from the defaults");
        return {uid, Defaults(false), ""};
    case MakersCopy::State::Failed: break;
    }
    // Nobody's settings: kept in the row, never uploaded over the maker's copy.
    LOG_WARNING(
        "No settings could be read and the maker's copy could not be had: the defaults are provisional "
        "and are not uploaded");
    return {uid, Defaults(true), ""};
}

MakersCopy SettingsPersistence::Download(std::uint64_t uid, std::chrono::milliseconds limit)
{
    MakersCopy copy;
    const auto answer = SettingsSync::Download(uid, limit);
    if (!answer) return copy;
    // The maker says "none held" either way.
    if (answer->code == 404 || (answer->code == 200 && answer->data.empty())) {
        copy.state = MakersCopy::State::None;
        return copy;
    }
    if (answer->code != 200) {
        LOG_WARNING("The maker's copy of the settings could not be had, code: {}", answer->code);
        return copy;
    }
    std::string reason;
    auto document = ReadObject(answer->data, reason);
    if (!document) {
        LOG_ERROR("Failed to parse downloaded config json: {}", reason);
        return copy;
    }
    copy.state = MakersCopy::State::Copy;
    copy.text = answer->data;
    if (SettingsDocument::IsProvisional(*document)) {
        // The maker's copy is good by definition; a mark in it is no one's.
        SettingsDocument::SetProvisional(*document, false);
        copy.text = SettingsDocument::ToText(*document);
    }
    copy.document = *std::move(document);
    return copy;
}

std::optional<json> SettingsPersistence::ReadObject(const std::string& text, std::string& reason)
{
    try {
        json document = json::parse(text);
        if (document.is_object()) return document;
        reason = "not a JSON object";
    } catch (const json::parse_error& e) {
        reason = JsonErrorText(e);
    } catch (const std::exception&) {
        reason = "not readable";
    }
    return std::nullopt;
}

bool SettingsPersistence::SetAsideUnreadable(std::uint64_t uid, const std::string& text, const std::string& reason)
{
    if (const auto kept = KeepAside("config-unreadable", text)) {
        LOG_ERROR("Failed to parse config json: {}; the stored text is kept in {}", reason, *kept);
        return true;
    }
    LOG_ERROR(
        "Failed to parse config json: {}; the stored text could not be kept, so the settings row is not "
        "replaced while the program runs",
        reason);
    Hold(uid, HoldReason::Unreadable);
    return false;
}

bool SettingsPersistence::KeepMistyped(const std::string& text, const std::vector<std::string>& keys)
{
    std::string names;
    for (const auto& key : keys) names += (names.empty() ? "" : ", ") + key;
    if (const auto kept = KeepAside("config-mistyped", text)) {
        LOG_WARNING("Settings not applied in full ({}); the stored text is kept in {}", names, *kept);
        return true;
    }
    LOG_ERROR("Settings not applied in full ({}); the stored text could not be kept", names);
    return false;
}

std::optional<std::string> SettingsPersistence::KeepAside(const char* prefix, const std::string& text)
{
    namespace fs = std::filesystem;
    // A name already taken is never overwritten: the next millisecond's is tried.
    std::error_code error;
    fs::path path;
    for (long long stamp = NowMilliseconds();; ++stamp) {
        path = fmt::format("{}-{}.json", prefix, stamp);
        if (!fs::exists(fs::symlink_status(path, error))) break;
    }
    if (!OwnerOnlyFile::Prepare(path)) return std::nullopt;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    out.close();
    if (!out) {
        LOG_ERROR("Failed to write {}", path.string());
        return std::nullopt;
    }
    return fs::absolute(path, error).string();
}

void SettingsPersistence::MigrateLegacyFile(const std::string& path, LoadedSettings& loaded)
{
    std::error_code error;
    if (!std::filesystem::exists(path, error)) return;
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        LOG_ERROR("Failed to open local config file: {}", path);
        return;
    }
    const std::string content{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    file.close();
    if (content.empty()) return;

    std::string reason;
    auto local = ReadObject(content, reason);
    if (!local) {
        LOG_ERROR("Failed to parse local config json: {}", reason);
        return;
    }
    if (local->contains("timestamp")) return;
    // The document the file replaces stays at hand: its text kept aside, its
    // code (registered at the maker's) carried over when the file has none.
    if (!loaded.text.empty()) {
        const auto kept = KeepAside("config-replaced", loaded.text);
        if (!kept) {
            LOG_ERROR("The stored settings could not be kept: the local config file is not taken for now");
            return;
        }
        LOG_WARNING("The local config file replaces the stored settings, which are kept in {}", *kept);
    }
    const json replaced = std::exchange(loaded.document, *local);
    if (!HoldsCode(*local) && HoldsCode(replaced)) loaded.document[kRobotCodeKey] = replaced[kRobotCodeKey];
    loaded.text.clear();
    (*local)["timestamp"] = NowMilliseconds();
    loaded.legacyPath = path;
    loaded.legacyStamped = SettingsDocument::ToText(*local, 4);
}

void SettingsPersistence::StampLegacyFile(const LoadedSettings& loaded)
{
    if (loaded.legacyPath.empty()) return;
    OwnerOnlyFile::Prepare(loaded.legacyPath);
    std::ofstream out(loaded.legacyPath, std::ios::binary | std::ios::trunc);
    out << loaded.legacyStamped;
    if (!out) LOG_ERROR("Failed to write local config file: {}", loaded.legacyPath);
}
