#include "BilibiliNetworkAccessManager.h"

#include "BiliRequestHeader.h"
#include "BilibiliConfig.h"
#include "PlatformRequest.h"
#include "TrustedSslConfiguration.h"

#include <QNetworkProxy>
#include <QUrl>

#include <string>

BilibiliNetworkAccessManager::BilibiliNetworkAccessManager(QObject* parent) : QNetworkAccessManager(parent)
{
    setProxy(QNetworkProxy(QNetworkProxy::NoProxy));
}

QStringList BilibiliNetworkAccessManager::PlatformHosts()
{
    const auto& headers = BiliRequestHeader::GetInstance();
    const auto hostOf = [](const std::string& url) { return QUrl(QString::fromStdString(url)).host(); };
    return {
        QString::fromStdString(BilibiliConfig::ApiHost()),
        QString::fromStdString(BilibiliConfig::LiveApiHost()),
        QString::fromStdString(PlatformRequest::Passport("/").GetHost()),
        hostOf(headers.GetOrigin()),
        hostOf(headers.GetHomePageReferer()),
        hostOf(headers.GetSpacePageReferer()),
    };
}

bool BilibiliNetworkAccessManager::MayCarryCookie(const QUrl& url)
{
    if (!url.isValid() || url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) != 0) return false;
    const QString host = url.host().toLower();
    if (host.isEmpty()) return false;
    for (const QString& platformHost : PlatformHosts()) {
        const QString known = platformHost.toLower();
        if (known.isEmpty()) continue;
        if (host == known || host.endsWith(QLatin1Char('.') + known)) return true;
    }
    return false;
}

QNetworkRequest BilibiliNetworkAccessManager::Decorate(const QNetworkRequest& request)
{
    QNetworkRequest decorated(request);
    decorated.setSslConfiguration(TrustedSslConfiguration::Get());
    const auto& headers = BiliRequestHeader::GetInstance();
    decorated.setRawHeader("User-Agent", QByteArray::fromStdString(headers.GetUserAgent()));
    if (MayCarryCookie(request.url())) {
        decorated.setRawHeader("Cookie", QByteArray::fromStdString(headers.GetCookie().ToCookieHeader()));
        // A redirect keeps the raw headers: never let it take the cookie elsewhere.
        decorated.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::SameOriginRedirectPolicy);
    }
    return decorated;
}

QNetworkReply* BilibiliNetworkAccessManager::createRequest(Operation op, const QNetworkRequest& request,
                                                           QIODevice* outgoingData)
{
    return QNetworkAccessManager::createRequest(op, Decorate(request), outgoingData);
}
