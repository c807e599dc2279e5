#include "PageTestEnvironment.h"

#include "BilibiliApiStub.h"
#include "DailyTopicManager.h"
#include "DanmakuModel.h"
#include "DataBaseShow.h"
#include "GifiModel.h"
#include "OppositeAnchorAudiencesRank.h"
#include "PageTestSeeder.h"
#include "PkOppositeHomepage.h"
#include "SelectComboModel.h"
#include "SettingComboModel.h"
#include "SettingsManager.h"
#include "SettingsSync.h"
#include "SignInModel.h"
#include "TimedDanmukusModel.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QJSEngine>
#include <QLocale>
#include <QQmlEngine>
#include <QQuickStyle>
#include <QtQml/qqml.h>

#include <unistd.h>

#if __has_include("QmlTypes.h")
#include "QmlTypes.h"
#define CORVALEN_HAS_QML_TYPES 1
#endif

namespace {

BilibiliApiStub* g_api = nullptr;
PageTestSeeder* g_seeder = nullptr;

// Hands the same object to every engine without giving it away.
template <typename T>
void RegisterSingleton(const char* uri, const char* name, T* object)
{
    qmlRegisterSingletonType<T>(uri, 1, 0, name, [object](QQmlEngine*, QJSEngine*) -> T* {
        QJSEngine::setObjectOwnership(object, QJSEngine::CppOwnership);
        return object;
    });
}

}  // namespace

void RegisterPageTestTypes(BilibiliApiStub* api, PageTestSeeder* seeder)
{
#ifdef CORVALEN_HAS_QML_TYPES
    RegisterQmlTypes();
#else
    RegisterSingleton("Tamrisk", "DanmakuModel", DanmakuModel::Instance());
    RegisterSingleton("Tamrisk", "PkOppositeHomepage", PkOppositeHomepage::GetInstance());
    RegisterSingleton("Tamrisk", "DailyTopicManager", DailyTopicManager::GetInstance());
    RegisterSingleton("Tamrisk", "SettingsManager", SettingsManager::Instance());
    RegisterSingleton("Tamrisk", "DataBaseShow", DataBaseShow::Instance());
    qmlRegisterType<GifiModel>("Tamrisk", 1, 0, "GifiModel");
    qmlRegisterType<SignInModel>("Tamrisk", 1, 0, "SignInModel");
    qmlRegisterType<OppositeAnchorAudiencesRank>("Tamrisk", 1, 0, "OppositeAnchorAudiencesRank");
    qmlRegisterType<SettingComboModel>("Tamrisk", 1, 0, "SettingComboModel");
    qmlRegisterType<SelectComboModel>("Tamrisk", 1, 0, "SelectComboModel");
    qmlRegisterType<TimedDanmukusModel>("Tamrisk", 1, 0, "TimedDanmukusModel");
#endif
    // Of two registrations of one name and version the engine uses the
    // later one, so the stand-in registered now replaces the program's own
    // BilibiliApi.
    RegisterSingleton("Tamrisk", "BilibiliApi", api);
    RegisterSingleton("CorvalenTest", "PageTestSeeder", seeder);
}

PageTestEnvironment::PageTestEnvironment(const char* scratchPrefix)
{
    previousDirectory_ = QDir::currentPath();
    workingDirectory_ = QDir::temp().filePath(QString::fromLatin1(scratchPrefix) + QString::number(::getpid()));
    QDir(workingDirectory_).removeRecursively();
    QDir().mkpath(workingDirectory_);
    QDir::setCurrent(workingDirectory_);

    // The maker's server is refused: loopback, a port nothing listens on.
    QFile endpoints(QStringLiteral("endpoints.json"));
    if (endpoints.open(QIODevice::WriteOnly))
        endpoints.write(R"({"makerHost":"127.0.0.1","makerPort":"9"})");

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

void PageTestEnvironment::ApplicationAvailable()
{
    const int font =
        QFontDatabase::addApplicationFont(QStringLiteral(":/qt/qml/Corvalen/Src/GUI/resources/fonts/MiSans-Regular.ttf"));
    const QStringList families = QFontDatabase::applicationFontFamilies(font);
    if (!families.isEmpty()) QGuiApplication::setFont(QFont(families.first()));

    static bool registered = false;
    if (registered) return;
    registered = true;
    g_api = new BilibiliApiStub(qApp);
    g_seeder = new PageTestSeeder(g_api, workingDirectory_, qApp);
    // Saved settings documents go to the seeder, which counts them, instead
    // of the maker's server.
    SettingsSync::SetUploadHook([](std::uint64_t, const std::string& document, SettingsSync::UploadDone done) {
        QMetaObject::invokeMethod(g_seeder, [document] { g_seeder->RecordSettingsUpload(document); });
        done(MakerAnswer{200, "ok", ""});
    });
    RegisterPageTestTypes(g_api, g_seeder);
}

void PageTestEnvironment::EngineAvailable(QQmlEngine* engine) { engine->addImportPath(QStringLiteral("qrc:/qt/qml")); }

BilibiliApiStub* PageTestEnvironment::Api() { return g_api; }

PageTestSeeder* PageTestEnvironment::Seeder() { return g_seeder; }
