#include "TrustedSslConfiguration.h"

#include "Endpoints.h"
#include "Logger.h"

#include <QList>
#include <QSslCertificate>
#include <QString>

#include <mutex>
#include <string>

QSslConfiguration TrustedSslConfiguration::Get()
{
    // The window's managers live on the GUI thread and on the engine's loader threads.
    static std::mutex mutex;
    static std::string loadedFile;
    static QList<QSslCertificate> authorities;  // empty: Qt's own choice, the system store
    const std::string caFile = Endpoints::Get().ExtraCaFile();
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    std::lock_guard lock(mutex);
    if (caFile != loadedFile) {
        loadedFile = caFile;
        authorities.clear();
        const auto extra = caFile.empty() ? QList<QSslCertificate>{}
                                          : QSslCertificate::fromPath(QString::fromStdString(caFile), QSsl::Pem);
        if (!caFile.empty() && extra.isEmpty())
            LOG_ERROR("TLS: extra CA file {} not loaded: no certificate in it", caFile);
        // Named in full: a configuration given authorities of its own no
        // longer loads the system's on demand.
        if (!extra.isEmpty()) authorities = QSslConfiguration::systemCaCertificates() + extra;
    }
    if (!authorities.isEmpty()) configuration.setCaCertificates(authorities);
    return configuration;
}

void TrustedSslConfiguration::InstallAsDefault() { QSslConfiguration::setDefaultConfiguration(Get()); }
