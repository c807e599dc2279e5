#include "PageTestEnvironment.h"

#include "BilibiliApiStub.h"
#include "DailyTopicManager.h"
#include "DanmakuModel.h"
#include "DataBaseShow.h"
#include "EncryptorUtil.h"
#include "Endpoints.h"
#include "GifiModel.h"
#include "OppositeAnchorAudiencesRank.h"
#include "PageTestSeeder.h"
#include "PageTestWindow.h"
#include "PkOppositeHomepage.h"
#include "PoolWaitCheck.h"
#include "SelectComboModel.h"
#include "SettingComboModel.h"
#include "SettingsManager.h"
#include "SettingsSync.h"
#include "SharedThreadPool.h"
#include "SignInModel.h"
#include "TimedDanmukusModel.h"

#include <QtQml/qqml.h>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QJSEngine>
#include <QLocale>
#include <QQmlEngine>
#include <QQuickStyle>

#include <nlohmann/json.hpp>

#include <unistd.h>

#if __has_include("QmlTypes.h")
#include "QmlTypes.h"
#define CORVALEN_HAS_QML_TYPES 1
#endif

namespace {

BilibiliApiStub* g_api = nullptr;
PageTestSeeder* g_seeder = nullptr;

bool Registered(const char* name) { return qmlTypeId("Tamrisk", 1, 0, name) >= 0; }

// Hands the same object to every engine without giving it away; a name the
// program's registration already holds is left alone unless `replace`.
template <typename T>
void RegisterSingleton(const char* uri, const char* name, T* object)
{
    qmlRegisterSingletonType<T>(uri, 1, 0, name, [object](QQmlEngine*, QJSEngine*) -> T* {
        QJSEngine::setObjectOwnership(object, QJSEngine::CppOwnership);
        return object;
    });
}

template <typename T, T* (*Accessor)()>
void FillSingleton(const char* name)
{
    if (Registered(name)) return;
    qWarning("page tests: Tamrisk 1.0 %s registered by the tests, the program does not", name);
    RegisterSingleton("Tamrisk", name, Accessor());
}

template <typename T>
void FillType(const char* name)
{
    if (Registered(name)) return;
    qWarning("page tests: Tamrisk 1.0 %s registered by the tests, the program does not", name);
    qmlRegisterType<T>("Tamrisk", 1, 0, name);
}

}  // namespace

void RegisterPageTestTypes(BilibiliApiStub* api, PageTestSeeder* seeder)
{
#ifdef CORVALEN_HAS_QML_TYPES
    RegisterQmlTypes();
#endif
    // What the program's registration lacks (or all of it, before the
    // program has one), so page tests meet every type the pages use.
    FillSingleton<DanmakuModel, &DanmakuModel::Instance>("DanmakuModel");
    FillSingleton<PkOppositeHomepage, &PkOppositeHomepage::GetInstance>("PkOppositeHomepage");
    FillSingleton<DailyTopicManager, &DailyTopicManager::GetInstance>("DailyTopicManager");
    FillSingleton<SettingsManager, &SettingsManager::Instance>("SettingsManager");
    FillSingleton<DataBaseShow, &DataBaseShow::Instance>("DataBaseShow");
    FillType<OppositeAnchorAudiencesRank>("OppositeAnchorAudiencesRank");
    FillType<SettingComboModel>("SettingComboModel");
    FillType<SelectComboModel>("SelectComboModel");
    FillType<TimedDanmukusModel>("TimedDanmukusModel");
    FillType<GifiModel>("GifiModel");
    FillType<SignInModel>("SignInModel");
    // Of two registrations of one name and version the engine uses the
    // later one, so the stand-in registered now replaces the program's own
    // BilibiliApi.
    RegisterSingleton("Tamrisk", "BilibiliApi", api);
    RegisterSingleton("CorvalenTest", "PageTestSeeder", seeder);
    RegisterSingleton("CorvalenTest", "PageTestWindow", new PageTestWindow(seeder));
    qmlRegisterType(QUrl::fromLocalFile(QStringLiteral(CORVALEN_PAGE_TEST_QML)), "CorvalenTest", 1, 0, "PageTest");
}

PageTestEnvironment::PageTestEnvironment(const char* scratchPrefix)
{
    // As in every test main: a wait reached on the shared worker pool aborts.
    PoolWaitCheck::AbortOnPoolWait(true);
    previousDirectory_ = QDir::currentPath();
    workingDirectory_ = QDir::temp().filePath(QString::fromLatin1(scratchPrefix) + QString::number(::getpid()));
    QDir(workingDirectory_).removeRecursively();
    QDir().mkpath(workingDirectory_);
    QDir::setCurrent(workingDirectory_);

    // The maker's server is refused: loopback, a port nothing listens on.
    // The history file has a key of the tests' own.
    QFile endpoints(QStringLiteral("endpoints.json"));
    const nlohmann::json values = {{"makerHost", "127.0.0.1"},
                                   {"makerPort", "9"},
                                   {"historyDatabaseKey", EncryptorUtil::Encrypt(kPageTestHistoryKey)}};
    if (endpoints.open(QIODevice::WriteOnly)) endpoints.write(values.dump().c_str());
    endpoints.close();
    Endpoints::Get().LoadFile(Endpoints::kFileName);  // the cipher read the values before they were written

    if (qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR")) {
        const QString runtime = QDir::temp().filePath(QStringLiteral("corvalen-xdg"));
        QDir().mkpath(runtime);
        QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        qputenv("XDG_RUNTIME_DIR", runtime.toLocal8Bit());
    }
    QQuickStyle::setStyle(QStringLiteral("Material"));
    QLocale::setDefault(QLocale(QLocale::Chinese, QLocale::China));
}

PageTestEnvironment::~PageTestEnvironment()
{
    QDir::setCurrent(previousDirectory_);
    QDir(workingDirectory_).removeRecursively();
}

void PageTestEnvironment::TestsFinished() { GetSharedThreadPool().join(); }

void PageTestEnvironment::ApplicationAvailable()
{
    const int font = QFontDatabase::addApplicationFont(
        QStringLiteral(":/qt/qml/Corvalen/Src/GUI/resources/fonts/MiSans-Regular.ttf"));
    const QStringList families = QFontDatabase::applicationFontFamilies(font);
    if (!families.isEmpty()) QGuiApplication::setFont(QFont(families.first()));

    static bool registered = false;
    if (registered) return;
    registered = true;
    // The pages run on this thread, which in the program also serves the
    // overlay: a wait reached here aborts.
    PoolWaitCheck::WatchGuiThread();
    PoolWaitCheck::AbortOnGuiWait(true);
    g_api = new BilibiliApiStub(qApp);
    g_seeder = new PageTestSeeder(g_api, workingDirectory_, qApp);
    // As in the program: what other threads bring back to the settings (a
    // row written, an upload's answer) runs on this thread through its events.
    SettingsSync::SetSettingsThreadHook(
        [](std::function<void()> step) { QMetaObject::invokeMethod(qApp, std::move(step), Qt::QueuedConnection); });
    // Saved settings documents go to the seeder, which counts them, instead
    // of the maker's server.
    SettingsSync::SetUploadHook([](std::uint64_t, const std::string& document, SettingsSync::UploadDone done) {
        QMetaObject::invokeMethod(g_seeder, [document] { g_seeder->RecordSettingsUpload(document); });
        done(MakerAnswer{200, "ok", ""});
    });
    RegisterPageTestTypes(g_api, g_seeder);
    // As after a start: a logged-in account whose settings are read (pages
    // that show settings wait for them, and the window edits none before).
    // Not from the history file: a test may have to be the first to open it.
    g_seeder->startAs(kPageTestRobotUid, QStringLiteral("机器人"));
}

void PageTestEnvironment::EngineAvailable(QQmlEngine* engine) { engine->addImportPath(QStringLiteral("qrc:/qt/qml")); }

BilibiliApiStub* PageTestEnvironment::Api() { return g_api; }

PageTestSeeder* PageTestEnvironment::Seeder() { return g_seeder; }
