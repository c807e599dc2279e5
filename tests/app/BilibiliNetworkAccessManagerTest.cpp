// What the QML engine's requests carry: the browser User-Agent always, the
// login cookie only over https to the cookie's domain and the platform's
// configured endpoints.

#include "BilibiliNetworkAccessManager.h"
#include "BilibiliNetworkAccessManagerFactory.h"

#include "BiliRequestHeader.h"
#include "Endpoints.h"
#include "QtTestLoop.h"
#include "StandInHttpServer.h"
#include "StandInPlatform.h"
#include "TestPki.h"

#include <QNetworkProxy>
#include <QNetworkReply>
#include <QSslConfiguration>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <initializer_list>
#include <memory>

namespace {

const nlohmann::json kCookie = {{"buvid3", "B3"},           {"buvid4", "B4"}, {"SESSDATA", "secret-session"},
                                {"bili_jct", "csrf"},       {"sid", "sid1"},  {"DedeUserID", "42"},
                                {"DedeUserID__ckMd5", "ck"}};

void UseRealHostNames()
{
    auto& endpoints = Endpoints::Get();
    endpoints.Set("biliApiHost", "api.bilibili.com");
    endpoints.Set("biliLiveApiHost", "api.live.bilibili.com");
    endpoints.Set("biliPassportHost", "passport.bilibili.com");
    endpoints.Set("biliLivePageHost", "live.bilibili.com");
    endpoints.Set("biliHomePageHost", "www.bilibili.com");
    endpoints.Set("biliSpacePageHost", "space.bilibili.com");
    for (const char* key : {"biliApiPort", "biliLiveApiPort", "biliPassportPort"}) endpoints.Set(key, 443);
}

// Sends one GET through `manager` and waits for the reply.
void Fetch(QNetworkAccessManager& manager, const QString& url)
{
    std::unique_ptr<QNetworkReply> reply(manager.get(QNetworkRequest(QUrl(url))));
    ASSERT_TRUE(PumpEventsUntil([&] { return reply->isFinished(); }, std::chrono::seconds(10))) << url.toStdString();
    EXPECT_EQ(reply->error(), QNetworkReply::NoError) << reply->errorString().toStdString();
}

struct CookieCase {
    const char* url;
    bool cookie;
};

// Decorates a request for each URL and checks the headers it would carry.
void ExpectCookieOnly(std::initializer_list<CookieCase> cases)
{
    const QByteArray cookie = QByteArray::fromStdString(BiliRequestHeader::GetInstance().GetCookie().ToCookieHeader());
    const QByteArray agent = QByteArray::fromStdString(BiliRequestHeader::GetInstance().GetUserAgent());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        QNetworkRequest original{QUrl(QString::fromLatin1(c.url))};
        original.setRawHeader("Accept", "image/*");
        const QNetworkRequest sent = BilibiliNetworkAccessManager::Decorate(original);
        EXPECT_EQ(sent.rawHeader("User-Agent"), agent);
        EXPECT_EQ(sent.rawHeader("Accept"), "image/*");
        EXPECT_EQ(sent.hasRawHeader("Cookie"), c.cookie);
        if (c.cookie) {
            EXPECT_EQ(sent.rawHeader("Cookie"), cookie);
            EXPECT_EQ(sent.attribute(QNetworkRequest::RedirectPolicyAttribute).toInt(),
                      QNetworkRequest::SameOriginRedirectPolicy);
        }
    }
}

}  // namespace

TEST(BilibiliNetworkAccessManagerTest, CookieGoesOnlyToPlatformHostsOverHttps)
{
    ASSERT_TRUE(BiliRequestHeader::GetInstance().SetCookieFromJson(kCookie));
    UseRealHostNames();
    ExpectCookieOnly({
        {"https://api.bilibili.com/x/web-interface/nav", true},
        {"https://API.Live.Bilibili.com/room", true},
        {"https://passport.bilibili.com:8443/x", true},
        {"https://i0.space.bilibili.com/pic.png", true},  // subdomain of a configured host
        {"https://bilibili.com/x", true},                 // the cookie's domain
        {"https://message.bilibili.com/x", true},
        {"http://api.bilibili.com/x", false},            // not encrypted
        {"https://i0.hdslb.com/bfs/face/a.jpg", false},  // avatars come from anywhere
        {"https://evilbilibili.com/x", false},           // not a subdomain, just a suffix
        {"https://api.bilibili.com.example.net/x", false},
        {"file:///tmp/login.png", false},
        {"qrc:/qt/qml/Corvalen/Main.qml", false},
    });

    // Endpoints configured by address: each stands for that address and port
    // alone, however the address is written; a name ending in it is any host.
    auto& endpoints = Endpoints::Get();
    endpoints.Set("biliApiHost", "127.0.0.1");
    endpoints.Set("biliApiPort", 8443);
    endpoints.Set("biliPassportHost", "127.0.0.1");
    endpoints.Set("biliPassportPort", 8443);
    endpoints.Set("biliLiveApiHost", "::1");
    endpoints.Set("biliLiveApiPort", 9443);
    endpoints.Set("biliLivePageHost", "[::1]:9443");
    endpoints.Set("biliHomePageHost", "127.0.0.1:8443");
    endpoints.Set("biliSpacePageHost", "127.0.0.1:8443");
    ExpectCookieOnly({
        {"https://127.0.0.1:8443/x", true},
        {"https://[::1]:9443/x", true},
        {"https://[0:0:0:0:0:0:0:1]:9443/x", true},
        {"https://[0000::0001]:9443/x", true},
        {"https://[::ffff:127.0.0.1]:8443/x", true},
        {"https://evil.127.0.0.1:8443/a.jpg", false},
        {"https://a.b.127.0.0.1:8443/a.jpg", false},
        {"https://127.0.0.2:8443/x", false},
        {"https://127.0.0.1:9443/x", false},  // another endpoint's port
        {"https://127.0.0.1/x", false},
        {"https://[::1]:8443/x", false},
        {"https://[::2]:9443/x", false},
        {"https://localhost:8443/x", false},  // a name is not the address
        {"http://127.0.0.1:8443/x", false},
        {"https://api.bilibili.com/x", true},  // the cookie's domain still
        // Other spellings of 127.0.0.1 are that address; names are not.
        {"https://127.1:8443/x", true},
        {"https://0x7f.0.0.1:8443/x", true},
        {"https://2130706433:8443/x", true},
        {"https://[::ffff:7f00:1]:8443/x", true},
        {"https://[::127.0.0.1]:8443/x", false},  // another host's IPv6 address
        {"https://127.0.0.1.:8443/x", false},
    });

    // A link-local address names a host only together with its link.
    endpoints.Set("biliLiveApiHost", "fe80::1%lo");
    ExpectCookieOnly({
        {"https://[fe80::1%25lo]:9443/x", true},
        {"https://[fe80::1%25eth0]:9443/x", false},
        {"https://[fe80::1]:9443/x", false},
    });
    endpoints.Set("biliLiveApiHost", "fe80::1");
    ExpectCookieOnly({{"https://[fe80::1%25eth0]:9443/x", false}});
    UseRealHostNames();
}

TEST(BilibiliNetworkAccessManagerTest, RequestsOnTheWireCarryTheHeaders)
{
    TestApplication();
    ASSERT_TRUE(BiliRequestHeader::GetInstance().SetCookieFromJson(kCookie));
    // The stand-ins' CA is trusted through "extraCaFile" alone (the test main sets it).

    StandInPlatform platform;  // the platform hosts are 127.0.0.1 now
    platform.Route("GET", "/face.png", StandInHttpServer::Reply{.body = "png"});
    StandInHttpServer plain(StandInOptions{.tls = false});
    plain.Route("GET", "/face.png", StandInHttpServer::Reply{.body = "png"});
    // A picture host on the same address as the platform, as every stand-in is.
    StandInHttpServer pictures;
    pictures.Route("GET", "/bfs/face/a.jpg", StandInHttpServer::Reply{.body = "jpg"});

    BilibiliNetworkAccessManagerFactory factory;
    QObject owner;
    std::unique_ptr<QNetworkAccessManager> manager(factory.create(&owner));
    ASSERT_NE(qobject_cast<BilibiliNetworkAccessManager*>(manager.get()), nullptr);
    EXPECT_EQ(manager->parent(), &owner);
    EXPECT_EQ(manager->proxy().type(), QNetworkProxy::NoProxy);

    Fetch(*manager, QStringLiteral("https://127.0.0.1:%1/face.png").arg(platform.Port()));
    Fetch(*manager, QStringLiteral("https://localhost:%1/face.png").arg(platform.Port()));  // same peer, other host
    Fetch(*manager, QStringLiteral("http://127.0.0.1:%1/face.png").arg(plain.Port()));
    Fetch(*manager, QStringLiteral("https://127.0.0.1:%1/bfs/face/a.jpg").arg(pictures.Port()));

    const auto tlsRequests = platform.RequestsFor("/face.png");
    ASSERT_EQ(tlsRequests.size(), 2u);
    ASSERT_EQ(plain.Requests().size(), 1u);
    const std::string agent = BiliRequestHeader::GetInstance().GetUserAgent();
    for (const auto& request : {tlsRequests[0], tlsRequests[1], plain.Requests()[0]})
        EXPECT_EQ(request.Header("User-Agent"), agent);
    EXPECT_EQ(tlsRequests[0].Header("Cookie"), BiliRequestHeader::GetInstance().GetCookie().ToCookieHeader());
    EXPECT_FALSE(tlsRequests[1].Header("Cookie"));
    EXPECT_FALSE(plain.Requests()[0].Header("Cookie"));
    const auto pictureRequests = pictures.Requests();
    ASSERT_EQ(pictureRequests.size(), 1u);
    EXPECT_EQ(pictureRequests[0].Header("User-Agent"), agent);
    EXPECT_FALSE(pictureRequests[0].Header("Cookie"));
}

TEST(BilibiliNetworkAccessManagerTest, TrustsTheExtraCaLikeEveryOtherClient)
{
    TestApplication();
    StandInHttpServer server;
    server.Route("GET", "/face.png", StandInHttpServer::Reply{.body = "png"});
    const std::string testCa = TestPki::Get().CaFile().string();
    const QString url = QStringLiteral("https://127.0.0.1:%1/face.png").arg(server.Port());
    BilibiliNetworkAccessManagerFactory factory;
    QObject owner;

    const struct {
        const char* name;
        std::string extraCaFile;
        bool trusted;
    } cases[] = {
        {"the stand-in's CA as extraCaFile", testCa, true},
        {"no extraCaFile: the system store alone", "", false},
        {"extraCaFile set again", testCa, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Endpoints::Get().Set("extraCaFile", c.extraCaFile);
        std::unique_ptr<QNetworkAccessManager> manager(factory.create(&owner));
        const std::size_t before = server.Requests().size();
        std::unique_ptr<QNetworkReply> reply(manager->get(QNetworkRequest(QUrl(url))));
        ASSERT_TRUE(PumpEventsUntil([&] { return reply->isFinished(); }, std::chrono::seconds(10)));
        if (c.trusted) {
            EXPECT_EQ(reply->error(), QNetworkReply::NoError) << reply->errorString().toStdString();
            EXPECT_EQ(reply->readAll(), "png");
        } else {
            EXPECT_EQ(reply->error(), QNetworkReply::SslHandshakeFailedError) << reply->errorString().toStdString();
        }
        EXPECT_EQ(server.Requests().size(), before + (c.trusted ? 1u : 0u));
    }
    Endpoints::Get().Set("extraCaFile", testCa);
}
