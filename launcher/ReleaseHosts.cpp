#include "ReleaseHosts.h"

#include "Endpoints.h"
#include "Logger.h"

#include <QSslCertificate>
#include <QSslConfiguration>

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

void InstallTrustedCertificates()
{
    const std::string caFile = Endpoints::Get().ExtraCaFile();
    if (caFile.empty()) return;
    const auto certificates = QSslCertificate::fromPath(QString::fromStdString(caFile), QSsl::Pem);
    if (certificates.isEmpty()) {
        LOG_ERROR("No certificate could be read from {}", caFile);
        return;
    }
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.addCaCertificates(certificates);
    QSslConfiguration::setDefaultConfiguration(configuration);
}

}  // namespace ReleaseHosts
