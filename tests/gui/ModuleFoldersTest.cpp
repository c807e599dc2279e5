// The folder qmldirs of the module name every type of their folder, so that
// a page finds its neighbours by name and `import "components"` finds the
// shared components, as the module's own qmldir does. And the pages take
// their colours from Palette.js.

#include <QDirIterator>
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
    EXPECT_EQ(types, 35);
    EXPECT_EQ(pages.size() - 1 + components.size() - 1, types) << "a folder names a type the module lacks";
}

TEST(ModuleLook, ColoursComeFromThePalette)
{
    // "#rgb" to "#aarrggbb", named colours, Qt.rgba/hsla/hsva.
    const QRegularExpression literal(
        QStringLiteral("\"#[0-9a-fA-F]{3,8}\"|\"(black|white|transparent|red|green|blue|gray|grey|yellow)\"|Qt\\.(rgba|"
                       "hsla|hsva)\\("));
    int files = 0;
    QDirIterator it(QStringLiteral(":/qt/qml/Corvalen/Src/GUI/qml"), {QStringLiteral("*.qml")}, QDir::Files,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        ++files;
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
        const QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
        for (int i = 0; i < lines.size(); ++i)
            EXPECT_FALSE(literal.match(lines[i]).hasMatch())
                << path.toStdString() << ":" << i + 1 << ": " << lines[i].trimmed().toStdString();
    }
    EXPECT_EQ(files, 35);  // every QML file of the module: 25 pages and windows, 10 components
}

}  // namespace
