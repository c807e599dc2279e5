#pragma once

// The network access of the QML engine (avatars and other pictures): no
// system proxy, the trust of every other TLS client of the program (the
// system store plus "extraCaFile"), the platform's browser User-Agent on
// every request, and the
// login cookie only on https requests to the platform's configured hosts
// and their subdomains. Picture URLs come from live data and may point
// anywhere; the cookie must never follow them.

#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QStringList>

class BilibiliNetworkAccessManager : public QNetworkAccessManager {
    Q_OBJECT
public:
    explicit BilibiliNetworkAccessManager(QObject* parent = nullptr);

    // The request as it is sent: the headers read anew for each request.
    static QNetworkRequest Decorate(const QNetworkRequest& request);
    // The platform's hosts as configured ("endpoints.json").
    static QStringList PlatformHosts();
    // True for https URLs on a platform host or one of its subdomains.
    static bool MayCarryCookie(const QUrl& url);

protected:
    QNetworkReply* createRequest(Operation op, const QNetworkRequest& request, QIODevice* outgoingData) override;
};
