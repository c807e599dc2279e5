#include "SettingsPersistence.h"

#include "Clock.h"
#include "DataBase.h"
#include "Logger.h"
#include "OwnerOnlyFile.h"
#include "SettingsDocument.h"

#include <fmt/format.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <set>
#include <stdexcept>

using nlohmann::json;

namespace {

// Robot uids held back while the program runs, guarded by one mutex:
// `rows`, whose unreadable settings row could not be copied aside, so the
// row is never written; `uploads`, whose unreadable row left only the
// defaults (the maker's copy could not be had), so they never replace the
// maker's copy as if they were the user's settings.
struct HeldUids {
    std::mutex mutex;
    std::set<std::uint64_t> rows;
    std::set<std::uint64_t> uploads;
};

HeldUids& Held()
{
    static HeldUids held;
    return held;
}

bool IsHeld(const std::set<std::uint64_t> HeldUids::*which, std::uint64_t uid)
{
    std::lock_guard lock(Held().mutex);
    return (Held().*which).count(uid) != 0;
}

void Hold(std::set<std::uint64_t> HeldUids::*which, std::uint64_t uid)
{
    std::lock_guard lock(Held().mutex);
    (Held().*which).insert(uid);
}

}  // namespace

void SettingsPersistence::Save(std::uint64_t uid, const std::string& text)
{
    if (IsHeld(&HeldUids::rows, uid)) {
        LOG_ERROR("The settings row keeps its unreadable text: this save is only uploaded");
    } else {
        bool stored = false;
        try {
            stored = DataBase::GetInstance().SaveConfig(uid, text);
        } catch (const std::exception& e) {
            LOG_ERROR("{}: {}", "e.what()", e.what());
        }
        if (!stored) LOG_ERROR("Failed to save config to database");
    }

    if (IsHeld(&HeldUids::uploads, uid)) {
        LOG_WARNING("Config not uploaded: the stored settings were unreadable and the maker's copy could not be read");
        return;
    }
    SettingsSync::Upload(uid, text, &SettingsPersistence::OnUploaded);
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

json SettingsPersistence::Load(std::uint64_t uid, const std::string& legacyPath)
{
    json document = StoredDocument(uid).value_or(json{{"timestamp", 0}});
    MigrateLegacyFile(legacyPath, document);
    return document;
}

std::optional<json> SettingsPersistence::StoredDocument(std::uint64_t uid)
{
    if (uid == 0) {
        LOG_WARNING("No logged-in account: no settings are read or downloaded");
        return std::nullopt;
    }
    try {
        const std::string text = DataBase::GetInstance().GetConfig(uid);
        if (text.empty()) return Downloaded(uid, true);
        std::string reason;
        if (auto document = ReadObject(text, reason)) return document;
        // Unreadable: treated as missing, once its text is safe elsewhere.
        // Without the maker's copy only the defaults are left, which are
        // nobody's settings: they are not uploaded over the maker's copy.
        auto downloaded = Downloaded(uid, SetAsideUnreadable(uid, text, reason));
        if (!downloaded) Hold(&HeldUids::uploads, uid);
        return downloaded;
    } catch (const std::exception& e) {
        LOG_ERROR("{}: {}", "e.what()", e.what());
    }
    return std::nullopt;
}

std::optional<json> SettingsPersistence::Downloaded(std::uint64_t uid, bool storeInRow)
{
    const auto answer = SettingsSync::Download(uid);
    if (!answer || answer->code != 200 || answer->data.empty()) return std::nullopt;
    std::string reason;
    auto document = ReadObject(answer->data, reason);
    if (!document) {
        LOG_ERROR("Failed to parse downloaded config json: {}", reason);
        return std::nullopt;
    }
    if (storeInRow) DataBase::GetInstance().SaveConfig(uid, answer->data);
    SettingsDocument::MarkRoomChosen(*document);
    return document;
}

std::optional<json> SettingsPersistence::ReadObject(const std::string& text, std::string& reason)
{
    try {
        json document = json::parse(text);
        if (document.is_object()) return document;
        reason = "not a JSON object";
    } catch (const std::exception& e) {
        reason = e.what();
    }
    return std::nullopt;
}

bool SettingsPersistence::SetAsideUnreadable(std::uint64_t uid, const std::string& text, const std::string& reason)
{
    if (const auto kept = KeepUnreadable(text)) {
        LOG_ERROR("Failed to parse config json: {}; the stored text is kept in {}", reason, *kept);
        return true;
    }
    LOG_ERROR(
        "Failed to parse config json: {}; the stored text could not be kept, so the settings row is not "
        "replaced while the program runs",
        reason);
    Hold(&HeldUids::rows, uid);
    return false;
}

std::optional<std::string> SettingsPersistence::KeepUnreadable(const std::string& text)
{
    namespace fs = std::filesystem;
    // A name already taken is never overwritten: the next millisecond's is tried.
    std::error_code error;
    fs::path path;
    for (long long stamp = NowMilliseconds();; ++stamp) {
        path = fmt::format("config-unreadable-{}.json", stamp);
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

void SettingsPersistence::MigrateLegacyFile(const std::string& path, json& document)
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

    try {
        json local = json::parse(content);
        if (!local.is_object()) throw std::runtime_error("not a JSON object");
        if (local.contains("timestamp")) return;
        document = local;
        local["timestamp"] = NowMilliseconds();
        OwnerOnlyFile::Prepare(path);
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << SettingsDocument::ToText(local, 4);
        if (!out) LOG_ERROR("Failed to write local config file: {}", path);
    } catch (const std::exception& e) {
        LOG_ERROR("Failed to parse local config json: {}", e.what());
    }
}
