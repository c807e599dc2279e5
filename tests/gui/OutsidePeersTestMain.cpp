// The Qt Quick Test runner of the pages that reach outside the program: the
// maker's server (daily topics) is a loopback StandInMakerServer that the
// process-wide AccountManager talks to, the platform (the picture exports'
// avatar fetches) a StandInPlatform that answers nothing it is not told, and
// every URL a page opens with the desktop's handler (a web search, a folder)
// is recorded instead of opened. QML reaches them through the singleton
// "PagePeers" of CorvalenTest 1.0. The working directory holds the program's
// card pictures, so that the exports write files.

#include "AccountManager.h"
#include "CommonDatabase.h"
#include "Endpoints.h"
#include "PageTestEnvironment.h"
#include "StandInMakerServer.h"
#include "StandInPlatform.h"
#include "TestPki.h"

#include <QtQml/qqml.h>
#include <QtQml/qqmlextensionplugin.h>
#include <QtQuickTest/quicktest.h>
#include <QDesktopServices>
#include <QFile>
#include <QJSEngine>
#include <QObject>
#include <QQmlEngine>
#include <QStringList>
#include <QUrl>

#include <chrono>
#include <memory>

Q_IMPORT_QML_PLUGIN(CorvalenPlugin)

namespace {

PageTestEnvironment* g_environment = nullptr;

// The maker stand-in's "topic" answers and the URLs opened so far. GUI thread.
class PagePeers : public QObject {
    Q_OBJECT
public:
    PagePeers()
    {
        AccountManager::GetInstance().Init(maker_.Host(), maker_.Port(), maker_.PublicKeyPem(), maker_.AppToken());
        for (const char* scheme : {"http", "https", "file"})
            QDesktopServices::setUrlHandler(QString::fromLatin1(scheme), this, "RecordUrl");
    }
    ~PagePeers() override
    {
        for (const char* scheme : {"http", "https", "file"})
            QDesktopServices::unsetUrlHandler(QString::fromLatin1(scheme));
    }

    // The answer to every later "topic" request: `code` with `message` and
    // the data `dataJson` (JSON text, empty for none), after `delayMs`; a
    // negative code never answers.
    Q_INVOKABLE void scriptTopics(int code, const QString& message, const QString& dataJson, int delayMs = 0)
    {
        StandInMakerServer::Answer answer =
            code < 0 ? StandInMakerServer::Answer::Silent()
                     : StandInMakerServer::Answer::Payload(
                           code, message.toStdString(),
                           dataJson.isEmpty() ? std::nullopt : std::optional(dataJson.toStdString()));
        maker_.Script("topic", answer.After(std::chrono::milliseconds(delayMs)));
    }
    // "topic" requests received so far, and the uid of the last one.
    Q_INVOKABLE int topicRequests() const { return static_cast<int>(Topics().size()); }
    Q_INVOKABLE QString lastTopicUid() const
    {
        const auto topics = Topics();
        return topics.empty() ? QString() : QString::number(topics.back().uid);
    }
    Q_INVOKABLE void clearRequests() { maker_.ClearRequests(); }

    Q_INVOKABLE QStringList openedUrls() const { return opened_; }
    Q_INVOKABLE void clearOpenedUrls() { opened_.clear(); }

public slots:
    void RecordUrl(const QUrl& url) { opened_ << url.toString(QUrl::FullyEncoded); }

private:
    std::vector<StandInMakerServer::Request> Topics() const
    {
        std::vector<StandInMakerServer::Request> topics;
        for (auto& request : maker_.Requests())
            if (request.action == "topic") topics.push_back(request);
        return topics;
    }

    StandInMakerServer maker_;
    StandInPlatform platform_;
    QStringList opened_;
};

class PeerTestSetup : public QObject {
    Q_OBJECT
public slots:
    void applicationAvailable()
    {
        g_environment->ApplicationAvailable();
        static auto* peers = new PagePeers;
        qmlRegisterSingletonType<PagePeers>("CorvalenTest", 1, 0, "PagePeers", [](QQmlEngine*, QJSEngine*) {
            QJSEngine::setObjectOwnership(peers, QJSEngine::CppOwnership);
            return peers;
        });
    }
    void qmlEngineAvailable(QQmlEngine* engine) { g_environment->EngineAvailable(engine); }
    void cleanupTestCase() { PageTestEnvironment::TestsFinished(); }
};

}  // namespace

int main(int argc, char** argv)
{
    PageTestEnvironment environment("corvalen-peer-pages-");
    g_environment = &environment;
    // Before anything opens the card pictures: they are opened once.
    QFile::copy(QStringLiteral(CORVALEN_CARD_PICTURES), QString::fromLatin1(CommonDatabase::kFileName));
    // The stand-in's TLS certificate comes from the test CA.
    Endpoints::Get().Set("extraCaFile", TestPki::Get().CaFile().string());
    PeerTestSetup setup;
    return quick_test_main_with_setup(argc, argv, "gui_peer_pages", nullptr, &setup);
}

#include "OutsidePeersTestMain.moc"
