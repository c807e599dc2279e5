#include "Launcher.h"

#include "FileHash.h"
#include "LaunchProcess.h"
#include "Logger.h"
#include "NetworkHelper.h"
#include "ReleaseEntry.h"
#include "ReleaseHosts.h"

#include <optional>

namespace {

using ReleaseHosts::Host;

// The string value of `key` in a release entry; a missing key, a value of
// another type or an entry that is no object all count as missing.
std::optional<std::string> StringField(const nlohmann::json& entry, const char* key)
{
    if (!entry.is_object()) return std::nullopt;
    const auto it = entry.find(key);
    if (it == entry.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

}  // namespace

int RunLauncher()
{
    NetworkHelper network(ReleaseHosts::RequestLimit());
    const QString guiExe = ReleaseHosts::GuiExeName();
    const QString updaterExe = ReleaseHosts::UpdaterExeName();

    LOG_INFO("--- Launcher Started ---");
    LOG_INFO("Fetching version info...");
    const nlohmann::json release = ParseFirstJsonEntry(
        network.Fetch(ReleaseHosts::VersionUrl(Host::Primary), ReleaseHosts::VersionUrl(Host::Backup)));

    if (const auto remote = StringField(release, "sha256")) {
        const std::string local = CalculateFileSha256(guiExe);
        LOG_INFO("GUI Remote SHA256: {}", *remote);
        LOG_INFO("GUI Local SHA256: {}", local);
        if (HashesMatch(local, *remote)) {
            LaunchProcess(guiExe);
            return 0;
        }
        LOG_INFO("GUI hash mismatch or file missing.");
    } else {
        LOG_WARNING("Could not parse version.json or missing sha256 field.");
    }

    LOG_INFO("Entering Updater flow...");
    const nlohmann::json updater = ParseFirstJsonEntry(
        network.Fetch(ReleaseHosts::UpdaterVersionUrl(Host::Primary), ReleaseHosts::UpdaterVersionUrl(Host::Backup)));
    const auto remote = StringField(updater, "sha256");
    const auto url = StringField(updater, "url");
    if (!remote || !url) {
        LOG_ERROR("Failed to parse updaterVersion.json or missing fields.");
        return 1;
    }

    const std::string local = CalculateFileSha256(updaterExe);
    LOG_INFO("Updater Remote SHA256: {}", *remote);
    LOG_INFO("Updater Local SHA256: {}", local);
    if (HashesMatch(local, *remote)) {
        LOG_INFO("Updater is up-to-date.");
        LaunchProcess(updaterExe);
        return 0;
    }

    LOG_INFO("Updater hash mismatch or missing. Downloading update...");
    if (!network.DownloadFile(QUrl(QString::fromStdString(*url)), updaterExe, *remote)) {
        LOG_ERROR("Failed to download Updater.");
        return 1;
    }
    LOG_INFO("Updater downloaded successfully.");
    LaunchProcess(updaterExe);
    return 0;
}
