// The QML module "Corvalen" and the files delivered with the program: the
// module loads from the compiled-in resources alone, and the picture database
// built at compile time holds the drawn pictures under its key.

#include "CommonDatabase.h"
#include "DrawnPictures.h"
#include "QtTestLoop.h"

#include <QtQml/qqmlextensionplugin.h>
#include <QFile>
#include <QProcess>
#include <QQmlComponent>
#include <QQmlEngine>

#include <gtest/gtest.h>

Q_IMPORT_QML_PLUGIN(CorvalenPlugin)

namespace {

TEST(CorvalenModule, LoadsFromTheCompiledInResources)
{
    TestApplication();
    QFile qmldir(QStringLiteral(":/qt/qml/Corvalen/qmldir"));
    ASSERT_TRUE(qmldir.open(QIODevice::ReadOnly));
    EXPECT_TRUE(
        qmldir.readAll().startsWith("module Corvalen\nlinktarget AppQmlModuleplugin\n"
                                    "optional plugin AppQmlModuleplugin\nclassname CorvalenPlugin\n"
                                    "typeinfo AppQmlModule.qmltypes\nprefer :/qt/qml/Corvalen/\n"));
    for (const char* resource :
         {"Src/GUI/qml/qmldir", "Src/GUI/qml/components/qmldir", "Src/GUI/resources/html/gift_display.html",
          "Src/GUI/resources/fonts/MiSans-Regular.ttf", "Src/GUI/resources/fonts/LOGO.otf",
          "Src/GUI/resources/icon/icon.png", "Src/GUI/resources/icon/icon.ico"}) {
        QFile file(QStringLiteral(":/qt/qml/Corvalen/") + resource);
        EXPECT_TRUE(file.open(QIODevice::ReadOnly) && file.size() > 0) << resource;
    }

    QQmlEngine engine;
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    QQmlComponent component(&engine);
    component.setData("import QtQml 2.15\nimport Corvalen 1.0\nQtObject {}\n", QUrl(QStringLiteral("qrc:/probe.qml")));
    std::unique_ptr<QObject> object(component.create());
    EXPECT_TRUE(object) << component.errorString().toStdString();
}

QByteArray Sqlcipher(const QString& database, const QByteArray& script)
{
    QProcess shell;
    shell.start(QStringLiteral("sqlcipher"), {database});
    shell.write(script);
    shell.closeWriteChannel();
    EXPECT_TRUE(shell.waitForFinished(10000));
    return shell.readAllStandardOutput() + shell.readAllStandardError();
}

TEST(DeliveredPictures, ProgramReadsTheDrawnPicturesWithItsOwnKey)
{
    ASSERT_TRUE(QFile::exists(QStringLiteral(CORVALEN_COMMON_DATABASE)));
    CommonDatabase delivered(CORVALEN_COMMON_DATABASE);
    EXPECT_EQ(delivered.GetBackgroundImages(),
              DrawnPictures({"background0.png", "background1.png", "background2.png", "background3.png"}));
    EXPECT_EQ(delivered.GetGuardImages(), DrawnPictures({"guard1.png", "guard2.png", "guard3.png"}));
    // enciphered: unreadable without the key
    EXPECT_TRUE(Sqlcipher(QStringLiteral(CORVALEN_COMMON_DATABASE), "SELECT count(*) FROM guardImgs;\n")
                    .contains("not a database"));
}

}  // namespace
