// The folder qmldirs of the module name every type of their folder, so that
// a page finds its neighbours by name and `import "components"` finds the
// shared components, as the module's own qmldir does.

#include <QFile>
#include <QRegularExpression>
#include <QStringList>

#include <gtest/gtest.h>

namespace {

QStringList Lines(const QString& resource)
{
    QFile file(resource);
    if (!file.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

TEST(ModuleFolders, EachFolderQmldirNamesTheTypesOfItsFolder)
{
    const QString root = QStringLiteral(":/qt/qml/Corvalen/");
    const QStringList module = Lines(root + QStringLiteral("qmldir"));
    ASSERT_FALSE(module.isEmpty());
    const QStringList pages = Lines(root + QStringLiteral("Src/GUI/qml/qmldir"));
    const QStringList components = Lines(root + QStringLiteral("Src/GUI/qml/components/qmldir"));
    ASSERT_FALSE(pages.isEmpty());
    ASSERT_FALSE(components.isEmpty());
    EXPECT_EQ(pages.first(), QStringLiteral("prefer :/qt/qml/Corvalen/"));
    EXPECT_EQ(components.first(), QStringLiteral("prefer :/qt/qml/Corvalen/"));

    const QRegularExpression type(QStringLiteral("^\\w+ 1\\.0 (Src/GUI/qml/(components/)?)\\w+\\.qml$"));
    int types = 0;
    for (const QString& line : module) {
        const auto match = type.match(line);
        if (!match.hasMatch()) continue;
        ++types;
        const QStringList& folder = match.captured(2).isEmpty() ? pages : components;
        EXPECT_TRUE(folder.contains(line)) << line.toStdString();
    }
    EXPECT_EQ(types, 27);
    EXPECT_EQ(pages.size() - 1 + components.size() - 1, types) << "a folder names a type the module lacks";
}

}  // namespace
