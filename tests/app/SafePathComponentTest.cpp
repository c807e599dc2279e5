#include "SafePathComponent.h"

#include "PathInsideFolder.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

TEST(SafePathComponentTest, MakesOneHarmlessComponent)
{
    struct Case {
        QString name;
        QString expected;
    };
    const QString sixtyThree(63, u'a');
    const Case cases[] = {
        {QStringLiteral("阿强"), QStringLiteral("阿强")},
        {QStringLiteral("a/b"), QStringLiteral("a_b")},
        {QStringLiteral("a\\b"), QStringLiteral("a_b")},
        {QStringLiteral("../../x"), QStringLiteral("_.._x")},
        {QStringLiteral("..\\..\\x"), QStringLiteral("_.._x")},
        {QStringLiteral("/etc/passwd"), QStringLiteral("_etc_passwd")},
        {QStringLiteral("C:\\Windows"), QStringLiteral("C__Windows")},
        {QStringLiteral("a<b>c:d\"e|f?g*h"), QStringLiteral("a_b_c_d_e_f_g_h")},
        {QStringLiteral("x\ty\n\u007f\u0085z"), QStringLiteral("x_y___z")},
        {QStringLiteral("  .name. . "), QStringLiteral("name")},
        {QStringLiteral("CON"), QStringLiteral("_CON")},
        {QStringLiteral("con.txt"), QStringLiteral("_con.txt")},
        {QStringLiteral("Nul"), QStringLiteral("_Nul")},
        {QStringLiteral("COM1"), QStringLiteral("_COM1")},
        {QStringLiteral("lpt9"), QStringLiteral("_lpt9")},
        {QStringLiteral("COM\u00B9"), QStringLiteral("_COM\u00B9")},
        {QStringLiteral("COM10"), QStringLiteral("COM10")},
        {QStringLiteral("CONSOLE"), QStringLiteral("CONSOLE")},
        {QStringLiteral(""), QStringLiteral("42")},
        {QStringLiteral("."), QStringLiteral("42")},
        {QStringLiteral(".."), QStringLiteral("42")},
        {QStringLiteral(" . .. "), QStringLiteral("42")},
        {QString(70, u'字'), QString(64, u'字')},
        // The cut never splits a surrogate pair, and what it exposes is stripped again.
        {sixtyThree + QStringLiteral("😀b"), sixtyThree},
        {QString(62, u'a') + QStringLiteral(". bbb"), QString(62, u'a')},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SafePathComponent(c.name, 42), c.expected) << c.name.toStdString();
    }
}

TEST(PathInsideFolderTest, AcceptsOnlyPathsBelowTheFolder)
{
    QTemporaryDir scratch;
    ASSERT_TRUE(scratch.isValid());
    const QDir folder(scratch.filePath(QStringLiteral("exports")));
    struct Case {
        QString relative;
        bool inside;
    };
    const Case cases[] = {
        {QStringLiteral("2025-03-01-x"), true},
        {QStringLiteral("2025-03-01/gift_1.png"), true},
        {QStringLiteral("a/../b"), true},
        {QStringLiteral("../x"), false},
        {QStringLiteral("a/../../x"), false},
        {QStringLiteral("../exportsX/a"), false},  // shares the folder's name as a prefix
        {QStringLiteral("/etc/passwd"), false},
        {QStringLiteral("."), false},
        {QStringLiteral(""), false},
    };
    for (const Case& c : cases) {
        const auto path = PathInsideFolder(folder, c.relative);
        EXPECT_EQ(path.has_value(), c.inside) << c.relative.toStdString();
        if (path) {
            EXPECT_EQ(*path, QDir::cleanPath(folder.absoluteFilePath(c.relative)));
        }
    }
}

TEST(PathInsideFolderTest, ViewerNamesWriteNothingOutsideTheExportFolder)
{
    QTemporaryDir scratch;
    ASSERT_TRUE(scratch.isValid());
    const QDir parent(scratch.path());
    ASSERT_TRUE(parent.mkpath(QStringLiteral("giftImageDir")));
    const QDir folder(parent.filePath(QStringLiteral("giftImageDir")));
    const auto before = parent.entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);

    for (const QString& name : {QStringLiteral("../../x"), QStringLiteral("CON"), QStringLiteral("a/b"), QString()}) {
        const QString component = SafePathComponent(name, 7);
        const auto day = PathInsideFolder(folder, QStringLiteral("2025-03-01-") + component);
        ASSERT_TRUE(day) << name.toStdString();
        ASSERT_TRUE(QDir().mkpath(*day));
        const auto file = PathInsideFolder(folder, QStringLiteral("2025-03-01/gift_%1_1.png").arg(component));
        ASSERT_TRUE(file) << name.toStdString();
        ASSERT_TRUE(QDir().mkpath(QFileInfo(*file).absolutePath()));
        QFile png(*file);
        ASSERT_TRUE(png.open(QIODevice::WriteOnly)) << file->toStdString();
    }
    EXPECT_EQ(parent.entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), before);
    QStringList folders = folder.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Unsorted);
    folders.sort();
    EXPECT_EQ(folders,
              QStringList({QStringLiteral("2025-03-01"), QStringLiteral("2025-03-01-7"),
                           QStringLiteral("2025-03-01-_.._x"), QStringLiteral("2025-03-01-_CON"),
                           QStringLiteral("2025-03-01-a_b")}));
    QStringList files = QDir(folder.filePath(QStringLiteral("2025-03-01"))).entryList(QDir::Files, QDir::Unsorted);
    files.sort();
    EXPECT_EQ(files,
              QStringList({QStringLiteral("gift_7_1.png"), QStringLiteral("gift__.._x_1.png"),
                           QStringLiteral("gift__CON_1.png"), QStringLiteral("gift_a_b_1.png")}));
}

}  // namespace
