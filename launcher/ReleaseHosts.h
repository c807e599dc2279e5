#pragma once

// Where the release lists live and what the installed programs are called.
// Both update hosts serve the same files; the primary is always asked first.
// Hosts come from "endpoints.json" ("host" or "host:port"), reached by HTTPS.

#include <QString>
#include <QUrl>

#include <chrono>

namespace ReleaseHosts {

enum class Host { Primary, Backup };

// "https://<host>/version.json": releases of the main program.
QUrl VersionUrl(Host host);
// "https://<host>/updaterVersion.json": the current updater build.
QUrl UpdaterVersionUrl(Host host);

// Time limit of each request for a release list (and of the launcher's
// downloads), from sending to the last byte: "launcherRequestTimeoutMs".
std::chrono::milliseconds RequestLimit();

// File names in the working directory ("….exe" on Windows only).
QString GuiExeName();
QString UpdaterExeName();

}  // namespace ReleaseHosts
