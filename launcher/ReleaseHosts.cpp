#include "ReleaseHosts.h"

#include "Endpoints.h"

namespace ReleaseHosts {
namespace {

constexpr const char* kPrimaryHostKey = "updatePrimaryHost";
constexpr const char* kBackupHostKey = "updateBackupHost";
constexpr const char* kPrimaryHostDefault = "update.invalid";
constexpr const char* kBackupHostDefault = "update-backup.invalid";

QUrl FileUrl(Host host, const char* file)
{
    const std::string name = host == Host::Primary ? Endpoints::Get().Text(kPrimaryHostKey, kPrimaryHostDefault)
                                                   : Endpoints::Get().Text(kBackupHostKey, kBackupHostDefault);
    return QUrl(QStringLiteral("https://%1/%2").arg(QString::fromStdString(name), QLatin1String(file)));
}

}  // namespace

QUrl VersionUrl(Host host) { return FileUrl(host, "version.json"); }

QUrl UpdaterVersionUrl(Host host) { return FileUrl(host, "updaterVersion.json"); }

std::chrono::milliseconds RequestLimit()
{
    return std::chrono::milliseconds(Endpoints::Get().Integer("launcherRequestTimeoutMs", 60000));
}

QString GuiExeName()
{
#ifdef Q_OS_WIN
    return QStringLiteral("Corvalen-gui.exe");
#else
    return QStringLiteral("Corvalen-gui");
#endif
}

QString UpdaterExeName()
{
#ifdef Q_OS_WIN
    return QStringLiteral("Corvalen-Updater.exe");
#else
    return QStringLiteral("Corvalen-Updater");
#endif
}

}  // namespace ReleaseHosts
