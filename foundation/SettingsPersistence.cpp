#include "SettingsPersistence.h"

#include "Clock.h"
#include "DataBase.h"
#include "Logger.h"
#include "OwnerOnlyFile.h"
#include "SettingsDocument.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

using nlohmann::json;

void SettingsPersistence::Save(std::uint64_t uid, const std::string& text)
{
    bool stored = false;
    try {
        stored = DataBase::GetInstance().SaveConfig(uid, text);
    } catch (const std::exception& e) {
        LOG_ERROR("{}: {}", "e.what()", e.what());
    }
    if (!stored) LOG_ERROR("Failed to save config to database");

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
    json document = {{"timestamp", 0}};
    if (const std::string text = StoredText(uid); !text.empty()) {
        try {
            document = json::parse(text);
        } catch (const std::exception& e) {
            LOG_ERROR("Failed to parse config json: {}", e.what());
        }
    }
    MigrateLegacyFile(legacyPath, document);
    return document;
}

std::string SettingsPersistence::StoredText(std::uint64_t uid)
{
    if (uid == 0) {
        LOG_WARNING("No logged-in account: no settings are read or downloaded");
        return {};
    }
    std::string text;
    try {
        text = DataBase::GetInstance().GetConfig(uid);
        if (text.empty()) {
            const auto answer = SettingsSync::Download(uid);
            if (answer && answer->code == 200 && !answer->data.empty()) {
                text = answer->data;
                DataBase::GetInstance().SaveConfig(uid, text);
            }
        }
    } catch (const std::exception& e) {
        LOG_ERROR("{}: {}", "e.what()", e.what());
    }
    return text;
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
