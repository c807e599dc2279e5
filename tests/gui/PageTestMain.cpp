// The Qt Quick Test runner of the page tests. Each CTest entry runs it on one
// folder of tst_*.qml files (-input <folder>); see CMakeLists.txt.

#include "PageTestEnvironment.h"

#include <QtQml/qqmlextensionplugin.h>
#include <QtQuickTest/quicktest.h>
#include <QObject>
#include <QQmlEngine>

Q_IMPORT_QML_PLUGIN(CorvalenPlugin)

namespace {

PageTestEnvironment* g_environment = nullptr;

class PageTestSetup : public QObject {
    Q_OBJECT
public slots:
    void applicationAvailable() { g_environment->ApplicationAvailable(); }
    void qmlEngineAvailable(QQmlEngine* engine) { g_environment->EngineAvailable(engine); }
    void cleanupTestCase() { PageTestEnvironment::TestsFinished(); }
};

}  // namespace

int main(int argc, char** argv)
{
    PageTestEnvironment environment("corvalen-pages-");
    g_environment = &environment;
    PageTestSetup setup;
    return quick_test_main_with_setup(argc, argv, "gui_pages", nullptr, &setup);
}

#include "PageTestMain.moc"
