#include "NetworkHelper.h"

#include "FileHash.h"
#include "FsPath.h"
#include "Logger.h"

#include <QEventLoop>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>

#include <filesystem>

NetworkHelper::NetworkHelper(std::chrono::milliseconds timeout) : timeout_(timeout) {}

NetworkHelper::Result NetworkHelper::Get(QNetworkAccessManager& manager, const QUrl& url)
{
    QNetworkRequest request(url);
    // A redirect answer ends the request as it is; it is reported below.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    QNetworkReply* reply = manager.get(request);

    QEventLoop loop;
    QTimer deadline;
    deadline.setSingleShot(true);
    bool timedOut = false;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    QObject::connect(&deadline, &QTimer::timeout, reply, [&] {
        timedOut = true;
        reply->abort();
    });
    deadline.start(timeout_);
    if (!reply->isFinished()) loop.exec();
    deadline.stop();

    Result result;
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (timedOut) {
        result.error = QStringLiteral("no complete answer within %1 ms").arg(timeout_.count());
    } else if (reply->error() != QNetworkReply::NoError) {
        result.error = reply->errorString();
    } else if (status.isValid() && (status.toInt() < 200 || status.toInt() > 299)) {
        const QUrl target = reply->attribute(QNetworkRequest::RedirectionTargetAttribute).toUrl();
        result.error =
            target.isEmpty()
                ? QStringLiteral("HTTP status %1").arg(status.toInt())
                : QStringLiteral("redirect (HTTP %1) to %2 not followed").arg(status.toInt()).arg(target.toString());
    } else {
        result.ok = true;
        result.body = reply->readAll();
    }
    reply->deleteLater();
    return result;
}

QByteArray NetworkHelper::Fetch(const QUrl& url, const QUrl& backupUrl)
{
    QNetworkAccessManager manager;
    Result primary = Get(manager, url);
    if (primary.ok) return primary.body;
    if (backupUrl.isEmpty()) return {};

    LOG_ERROR("Network Error: {} URL: {}", primary.error.toStdString(), url.toString().toStdString());
    LOG_INFO("Trying backup URL: {}", backupUrl.toString().toStdString());
    Result backup = Get(manager, backupUrl);
    if (!backup.ok) {
        LOG_ERROR("Backup URL also failed: {} URL: {}", backup.error.toStdString(), backupUrl.toString().toStdString());
        return {};
    }
    LOG_INFO("Successfully retrieved data from backup URL");
    return backup.body;
}

bool NetworkHelper::DownloadFile(const QUrl& url, const QString& path, const std::string& expectedSha256)
{
    const QByteArray body = Fetch(url, QUrl());
    if (body.isEmpty()) return false;

    // Downloaded code runs only when it is the published build.
    const std::string actual = Sha256Hex(body);
    if (!HashesMatch(actual, expectedSha256)) {
        LOG_ERROR("Downloaded file from {} has SHA256 {}, expected {}", url.toString().toStdString(), actual,
                  expectedSha256);
        return false;
    }

    const QString partPath = path + QStringLiteral(".download");
    QFile file(partPath);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        LOG_ERROR("Failed to open file for writing: {}", partPath.toStdString());
        return false;
    }
    const bool written = file.write(body) == body.size() && file.flush();
#ifndef Q_OS_WIN
    file.setPermissions(file.permissions() | QFileDevice::ExeOwner | QFileDevice::ExeGroup | QFileDevice::ExeOther);
#endif
    file.close();
    if (!written || file.error() != QFileDevice::NoError) {
        LOG_ERROR("Failed to write {}: {}", partPath.toStdString(), file.errorString().toStdString());
        QFile::remove(partPath);
        return false;
    }

    std::error_code ec;
    std::filesystem::rename(ToFsPath(partPath), ToFsPath(path), ec);
    if (ec) {
        LOG_ERROR("Failed to replace {}: {}", path.toStdString(), ec.message());
        QFile::remove(partPath);
        return false;
    }
    return true;
}
