#include "BilibiliNetworkAccessManager.h"

#include "BiliRequestHeader.h"
#include "BilibiliConfig.h"
#include "PlatformRequest.h"
#include "TrustedSslConfiguration.h"

#include <QHostAddress>
#include <QNetworkProxy>
#include <QUrl>

#include <algorithm>
#include <string>

BilibiliNetworkAccessManager::BilibiliNetworkAccessManager(QObject* parent) : QNetworkAccessManager(parent)
{
    setProxy(QNetworkProxy(QNetworkProxy::NoProxy));
}

namespace {

// The domain the platform sets its login cookie for.
const QString kCookieDomain = QStringLiteral("bilibili.com");

bool IsOrUnder(const QString& host, const QString& domain)
{
    return host == domain || host.endsWith(QLatin1Char('.') + domain);
}

// The address a host names literally ("127.0.0.1", "::1", "[::1]",
// "fe80::1%eth0"), or a null address for a host name.
QHostAddress LiteralAddress(QString host)
{
    if (host.startsWith(QLatin1Char('[')) && host.endsWith(QLatin1Char(']'))) host = host.mid(1, host.size() - 2);
    QHostAddress address;
    return address.setAddress(host) ? address : QHostAddress();
}

// The host of a URL as an endpoint's host: an address only as that address
// (in any of its written forms), a name as itself or one of its subdomains.
bool HostMatches(const QString& host, const QString& endpointHost)
{
    const QHostAddress endpointAddress = LiteralAddress(endpointHost);
    const QHostAddress hostAddress = LiteralAddress(host);
    if (!endpointAddress.isNull() || !hostAddress.isNull()) {
        // An IPv4 address written as IPv6 is the same address; "::1" is not "127.0.0.1".
        if (!endpointAddress.isEqual(hostAddress, QHostAddress::ConvertV4MappedToIPv4)) return false;
        // A link-local address is in use on every link: it names one host
        // only with its zone (the comparison above leaves the zone out).
        return !endpointAddress.isLinkLocal() || endpointAddress.scopeId() == hostAddress.scopeId();
    }
    return IsOrUnder(host, endpointHost);
}

}  // namespace

QList<BilibiliNetworkAccessManager::Endpoint> BilibiliNetworkAccessManager::PlatformEndpoints()
{
    const auto& headers = BiliRequestHeader::GetInstance();
    const auto pageOf = [](const std::string& url) {
        const QUrl page(QString::fromStdString(url));
        return Endpoint{page.host(), page.port(443)};
    };
    const Url passport = PlatformRequest::Passport("/");
    return {
        {QString::fromStdString(BilibiliConfig::ApiHost()), BilibiliConfig::ApiPort()},
        {QString::fromStdString(BilibiliConfig::LiveApiHost()), BilibiliConfig::LiveApiPort()},
        {QString::fromStdString(passport.GetHost()), passport.GetPort()},
        pageOf(headers.GetOrigin()),
        pageOf(headers.GetHomePageReferer()),
        pageOf(headers.GetSpacePageReferer()),
    };
}

bool BilibiliNetworkAccessManager::MayCarryCookie(const QUrl& url)
{
    if (!url.isValid() || url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) != 0) return false;
    const QString host = url.host().toLower();
    if (host.isEmpty()) return false;
    // As a browser sends it, whatever the port.
    if (HostMatches(host, kCookieDomain)) return true;
    const int port = url.port(443);
    const auto endpoints = PlatformEndpoints();
    return std::any_of(endpoints.cbegin(), endpoints.cend(), [&](const Endpoint& endpoint) {
        const QString known = endpoint.host.toLower();
        return !known.isEmpty() && endpoint.port == port && HostMatches(host, known);
    });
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
