#pragma once

// The network access of the QML engine (avatars and other pictures): no
// system proxy, the trust of every other TLS client of the program (the
// system store plus "extraCaFile"), the platform's browser User-Agent on
// every request, and the login cookie only on https requests where a browser
// would send it: the cookie's domain (bilibili.com and its subdomains) and
// the platform's endpoints as configured, host and port (they may all be
// one address, as a loopback stand-in's). Picture URLs come from live data
// and may point anywhere; the cookie must never follow them.

#include <QList>
#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QString>

class BilibiliNetworkAccessManager : public QNetworkAccessManager {
    Q_OBJECT
public:
    explicit BilibiliNetworkAccessManager(QObject* parent = nullptr);

    // The request as it is sent: the headers read anew for each request.
    static QNetworkRequest Decorate(const QNetworkRequest& request);
    // The platform's endpoints as configured ("endpoints.json"): host and port.
    struct Endpoint {
        QString host;
        int port = 443;
    };
    static QList<Endpoint> PlatformEndpoints();
    // True for https URLs in the cookie's domain, and for those on a
    // platform endpoint's port of its host or one of its subdomains; an
    // endpoint configured by IP address stands for that address alone (a
    // link-local one with its zone).
    static bool MayCarryCookie(const QUrl& url);

protected:
    QNetworkReply* createRequest(Operation op, const QNetworkRequest& request, QIODevice* outgoingData) override;
};
