#include "FontRegistry.h"

#include "GuiTestApplication.h"

#include <QFontDatabase>

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

// Qt numbers application fonts in registration order: the id of a
// registration made after the registry's shows how many it made.
TEST(FontRegistryTest, RegistersEachFileOnceFromAnyThread)
{
    GuiTestApplication();
    // A file of its own: the composer's tests register the resource fonts.
    const QString font = QStringLiteral(CORVALEN_FONT_DIR "/LOGO.otf");
    const int before = QFontDatabase::addApplicationFont(font);
    ASSERT_GE(before, 0);

    std::vector<std::optional<QString>> families(8);
    std::vector<std::thread> threads;
    for (auto& family : families) {
        threads.emplace_back([&family, &font] {
            for (int i = 0; i < 20; ++i) family = FontRegistry::Family(font);
        });
    }
    for (auto& thread : threads) thread.join();

    const int after = QFontDatabase::addApplicationFont(font);
    EXPECT_EQ(after, before + 2);
    const QString expected = QFontDatabase::applicationFontFamilies(before).value(0);
    EXPECT_FALSE(expected.isEmpty());
    for (const auto& family : families) EXPECT_EQ(family, expected);
    QFontDatabase::removeApplicationFont(before);
    QFontDatabase::removeApplicationFont(after);

    EXPECT_FALSE(FontRegistry::Family(QStringLiteral(":/no/such/font.otf")));
}

}  // namespace
