#include "PathInsideFolder.h"

#include "LogCapture.h"
#include "SafePathComponent.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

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
        LogCapture log;
        const auto path = PathInsideFolder(folder, c.relative);
        EXPECT_EQ(path.has_value(), c.inside) << c.relative.toStdString();
        EXPECT_EQ(log.CountContaining(LogLevel::Error, "Refused a path outside the export folder: "), c.inside ? 0 : 1);
        if (path) { EXPECT_EQ(*path, QDir::cleanPath(folder.absoluteFilePath(c.relative))); }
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
    EXPECT_EQ(folders, QStringList({QStringLiteral("2025-03-01"), QStringLiteral("2025-03-01-7"),
                                    QStringLiteral("2025-03-01-_.._x"), QStringLiteral("2025-03-01-_CON"),
                                    QStringLiteral("2025-03-01-a_b")}));
    QStringList files = QDir(folder.filePath(QStringLiteral("2025-03-01"))).entryList(QDir::Files, QDir::Unsorted);
    files.sort();
    EXPECT_EQ(files, QStringList({QStringLiteral("gift_7_1.png"), QStringLiteral("gift__.._x_1.png"),
                                  QStringLiteral("gift__CON_1.png"), QStringLiteral("gift_a_b_1.png")}));
}

}  // namespace
