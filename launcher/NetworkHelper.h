#pragma once

// The launcher's two network operations. Each call builds its own network
// access manager and waits for its reply in a local event loop; the
// application's own event loop never runs in the launcher.

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QUrl>

#include <chrono>
#include <string>

class QNetworkAccessManager;

class NetworkHelper : public QObject {
    Q_OBJECT
public:
    // `timeout` bounds every single request, from sending to the last byte.
    explicit NetworkHelper(std::chrono::milliseconds timeout);

    // Body of the first successful GET of `url`, else of `backupUrl` (when not
    // empty), else empty. A redirect is never followed: it counts as a failure.
    QByteArray Fetch(const QUrl& url, const QUrl& backupUrl);

    // Fetches `url` and, when the body's SHA-256 matches `expectedSha256`,
    // puts it at `path` through a temporary file renamed into place (made
    // executable outside Windows). False leaves `path` as it was.
    bool DownloadFile(const QUrl& url, const QString& path, const std::string& expectedSha256);

private:
    struct Result {
        bool ok = false;
        QByteArray body;
        QString error;
    };
    Result Get(QNetworkAccessManager& manager, const QUrl& url);

    std::chrono::milliseconds timeout_;
};
