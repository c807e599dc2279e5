#include "GiftPictureComposer.h"

#include "CommonDatabase.h"
#include "GifFixture.h"
#include "GuiTestApplication.h"
#include "ImageProcessor.h"
#include "LogCapture.h"
#include "PictureBase64.h"

#include <QBuffer>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

namespace {

bool Near(QRgb a, QRgb b, int tolerance = 3)
{
    return std::abs(qRed(a) - qRed(b)) <= tolerance && std::abs(qGreen(a) - qGreen(b)) <= tolerance &&
           std::abs(qBlue(a) - qBlue(b)) <= tolerance && std::abs(qAlpha(a) - qAlpha(b)) <= tolerance;
}

// Pixels in [x0, x1) × [y0, y1) that are (nearly) pure white: drawn text.
int WhitePixels(const QImage& picture, int x0, int y0, int x1, int y1)
{
    int count = 0;
    for (int y = y0; y < y1; ++y) {
        for (int x = x0; x < x1; ++x) count += Near(picture.pixel(x, y), qRgb(255, 255, 255), 8);
    }
    return count;
}

const QColor kMiddleFrame(0, 255, 0);

// The delivered card pictures (copied out of the build's picture database),
// a face that is red on its left half and blue on its right, and a wide gift
// animation of 9 frames whose middle one is green.
class GiftPictureComposerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        GuiTestApplication();
        QTemporaryDir scratch;
        ASSERT_TRUE(scratch.isValid());
        const QString copy = scratch.filePath(QString::fromUtf8(CommonDatabase::kFileName));
        ASSERT_TRUE(QFile::copy(QStringLiteral(CORVALEN_COMMON_DATABASE), copy));
        CommonDatabase delivered(copy.toStdString());
        backgrounds = new std::vector<std::string>(delivered.GetBackgroundImages());
        frames = new std::vector<std::string>(delivered.GetGuardImages());
        ASSERT_EQ(backgrounds->size(), 4u);
        ASSERT_EQ(frames->size(), 3u);

        QImage picture(200, 100, QImage::Format_RGB32);
        picture.fill(Qt::blue);
        for (int y = 0; y < 100; ++y) {
            for (int x = 0; x < 100; ++x) picture.setPixel(x, y, qRgb(255, 0, 0));
        }
        face = new std::string(PngBase64(picture));

        std::vector<QColor> colours(9);
        for (int i = 0; i < 9; ++i) colours[i] = i == 4 ? kMiddleFrame : QColor(200, 20 * i, 200);
        gift = new std::string(SolidFramesGif(colours, 60, 20).toBase64().toStdString());
    }

    static GiftPictureComposer Composer(std::uint32_t guardLevel)
    {
        auto guards = std::make_shared<std::unordered_map<std::uint64_t, User>>();
        User guard;
        guard.SetUid(77);
        guard.SetGuardLevel(guardLevel);
        guards->emplace(77, guard);
        return GiftPictureComposer(GuardFrames{*frames, guards});
    }

    static std::optional<QImage> Compose(const GiftPictureComposer& composer, std::int64_t time = -1,
                                         const std::string& withFace = *face, const std::string& withGift = *gift)
    {
        return composer.Compose((*backgrounds)[3], withFace, withGift, 77, QStringLiteral("阿强"),
                                QStringLiteral("投喂了 小花花"), 12345, time);
    }

    static inline std::vector<std::string>* backgrounds = nullptr;
    static inline std::vector<std::string>* frames = nullptr;
    static inline std::string* face = nullptr;
    static inline std::string* gift = nullptr;
};

TEST_F(GiftPictureComposerTest, DrawsEveryElementWhereTheLayoutPutsIt)
{
    // Background 800 × 200, m = 200:
    //   avatar: diameter 160 centred at (96, 100); guard frame: 180 × 180 there
    //   name baseline (192, 80); gift text (192, 160); count (616, 130); time (560, 180)
    //   gift: 60 × 20 scaled to 170 wide (170 × 56) centred at (576, 100): x 491..660, y 72..127
    const QImage card = Decode((*backgrounds)[3]);
    ASSERT_EQ(card.size(), QSize(800, 200));
    const auto picture = Compose(Composer(3), 1700000000000000);
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->size(), card.size());
    EXPECT_EQ(picture->format(), QImage::Format_ARGB32_Premultiplied);

    // The avatar's red left half, also right of the centre (a centred crop would be blue).
    EXPECT_EQ(picture->pixel(96, 100), qRgb(255, 0, 0));
    EXPECT_EQ(picture->pixel(156, 100), qRgb(255, 0, 0));
    EXPECT_EQ(picture->pixel(96, 40), qRgb(255, 0, 0));
    // Outside the circle and the frame, the card shows unchanged.
    EXPECT_EQ(picture->pixel(21, 25), card.pixel(21, 25));
    EXPECT_EQ(picture->pixel(400, 10), card.pixel(400, 10));

    // The level-3 frame, scaled to 180 × 180 with its top-left at (6, 10).
    const QImage frame = Decode((*frames)[2]).scaled(180, 180, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    EXPECT_TRUE(Near(picture->pixel(17, 100), frame.pixel(11, 90), 8))
        << std::hex << picture->pixel(17, 100) << " " << frame.pixel(11, 90);

    // The middle frame of the animation, left of the count.
    EXPECT_EQ(QColor(picture->pixel(576, 100)), kMiddleFrame);
    EXPECT_EQ(QColor(picture->pixel(492, 73)), kMiddleFrame);
    EXPECT_EQ(picture->pixel(576, 69), card.pixel(576, 69));

    // White text in each text's place, where the card has none.
    struct Region {
        const char* what;
        int x0, y0, x1, y1;
    };
    for (const Region r : {Region{"name", 192, 40, 480, 85}, Region{"gift text", 192, 120, 480, 165},
                           Region{"count beside the gift", 661, 70, 800, 135}, Region{"time", 560, 165, 800, 185}}) {
        EXPECT_EQ(WhitePixels(card, r.x0, r.y0, r.x1, r.y1), 0) << r.what;
        EXPECT_GT(WhitePixels(*picture, r.x0, r.y0, r.x1, r.y1), 20) << r.what;
    }
    // Nothing white left of the name or above it.
    EXPECT_EQ(WhitePixels(*picture, 186, 0, 480, 30), 0);
}

// An opaque square gift reaches under the count and the time: both texts
// stand over it. Gift 60 × 60 scaled to 170 × 170 centred at (576, 100):
// x 491..660, y 15..184; the count starts at x 616, the time at x 560.
TEST_F(GiftPictureComposerTest, CountAndTimeStandOverTheGift)
{
    const QColor dark(20, 30, 120);
    const std::string square = SolidFramesGif({dark}, 60, 60).toBase64().toStdString();
    const auto picture = Compose(Composer(0), 1700000000000000, *face, square);
    ASSERT_TRUE(picture);
    EXPECT_EQ(QColor(picture->pixel(500, 30)), dark);  // the gift where no text is
    struct Region {
        const char* what;
        int x0, y0, x1, y1;
    };
    for (const Region r : {Region{"count", 616, 70, 660, 131}, Region{"time", 560, 165, 660, 184}}) {
        EXPECT_GT(WhitePixels(*picture, r.x0, r.y0, r.x1, r.y1), 20) << r.what;
    }
}

TEST_F(GiftPictureComposerTest, TimeIsDrawnOnlyWhenPositive)
{
    const auto withTime = Compose(Composer(3), 1700000000000000);
    const auto none = Compose(Composer(3), -1);
    const auto zero = Compose(Composer(3), 0);
    ASSERT_TRUE(withTime && none && zero);
    EXPECT_EQ(WhitePixels(*none, 560, 165, 800, 200), 0);
    EXPECT_EQ(*none, *zero);
    EXPECT_NE(*none, *withTime);
}

TEST_F(GiftPictureComposerTest, GuardFrameFollowsTheSendersLevel)
{
    const auto bare = Compose(Composer(0));
    ASSERT_TRUE(bare);
    // The avatar's edge shows where a frame would be drawn.
    EXPECT_TRUE(Near(bare->pixel(17, 100), qRgb(255, 0, 0), 140)) << std::hex << bare->pixel(17, 100);

    for (std::uint32_t level = 1; level <= 3; ++level) {
        const QImage frame =
            Decode((*frames)[level - 1]).scaled(180, 180, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        const auto framed = Compose(Composer(level));
        ASSERT_TRUE(framed);
        EXPECT_TRUE(Near(framed->pixel(17, 100), frame.pixel(11, 90), 8)) << "level " << level;
    }
    // Not in the guard list, or no guard list yet.
    const auto stranger = Composer(3).Compose((*backgrounds)[3], *face, *gift, 78, QStringLiteral("阿强"),
                                              QStringLiteral("投喂了 小花花"), 12345, -1);
    const auto early = GiftPictureComposer(GuardFrames{*frames, nullptr})
                           .Compose((*backgrounds)[3], *face, *gift, 77, QStringLiteral("阿强"),
                                    QStringLiteral("投喂了 小花花"), 12345, -1);
    ASSERT_TRUE(stranger && early);
    EXPECT_EQ(*stranger, *bare);
    EXPECT_EQ(*early, *bare);
    // A level whose frame the list lacks.
    auto guards = std::make_shared<std::unordered_map<std::uint64_t, User>>();
    User guard;
    guard.SetUid(77);
    guard.SetGuardLevel(3);
    guards->emplace(77, guard);
    const auto lacking = GiftPictureComposer(GuardFrames{{(*frames)[0]}, guards})
                             .Compose((*backgrounds)[3], *face, *gift, 77, QStringLiteral("阿强"),
                                      QStringLiteral("投喂了 小花花"), 12345, -1);
    ASSERT_TRUE(lacking);
    EXPECT_EQ(*lacking, *bare);
}

TEST_F(GiftPictureComposerTest, MissingFaceOrGiftLeavesThatElementOut)
{
    const QImage card = Decode((*backgrounds)[3]);
    LogCapture log;
    const auto noFace = Compose(Composer(0), -1, "", *gift);
    const auto noGift = Compose(Composer(0), -1, *face, "bm90IGEgZ2lm");  // "not a gif"
    ASSERT_TRUE(noFace && noGift);
    EXPECT_EQ(noFace->pixel(96, 100), card.pixel(96, 100));
    EXPECT_EQ(QColor(noFace->pixel(576, 100)), kMiddleFrame);
    EXPECT_EQ(noGift->pixel(96, 100), qRgb(255, 0, 0));
    EXPECT_EQ(noGift->pixel(576, 100), card.pixel(576, 100));
    EXPECT_TRUE(log.Contains(LogLevel::Warning, "Base64 data is empty.")) << log.Dump();
    EXPECT_EQ(log.CountContaining(LogLevel::Error, ""), 0) << log.Dump();
}

TEST_F(GiftPictureComposerTest, ExportsOnSeveralPoolThreadsDrawTheSame)
{
    const GiftPictureComposer composer = Composer(2);
    const auto expected = Compose(composer, 1700000000000000);
    ASSERT_TRUE(expected);
    std::vector<std::optional<QImage>> drawn(4);
    std::vector<std::thread> threads;
    for (auto& picture : drawn) {
        threads.emplace_back([&picture, &composer] {
            for (int i = 0; i < 5; ++i) picture = Compose(composer, 1700000000000000);
        });
    }
    for (auto& thread : threads) thread.join();
    for (const auto& picture : drawn) {
        ASSERT_TRUE(picture);
        EXPECT_EQ(*picture, *expected);
    }
}

TEST_F(GiftPictureComposerTest, UndecodableBackgroundYieldsNoPicture)
{
    LogCapture log;
    EXPECT_FALSE(Composer(0).Compose("", *face, *gift, 77, QStringLiteral("a"), QStringLiteral("b"), 1, -1));
    EXPECT_TRUE(log.Contains(LogLevel::Error, "Failed to load and prepare background image")) << log.Dump();
}

TEST(GiftPictureComposerTexts, NamesAndTimesAsShown)
{
    struct NameCase {
        QString name;
        QString shown;
    };
    for (const NameCase& c : {NameCase{QStringLiteral("abcdefgh"), QStringLiteral("abc...fgh")},
                              NameCase{QStringLiteral("abcdefg"), QStringLiteral("abcdefg")},
                              NameCase{QStringLiteral("123456789"), QStringLiteral("123...789")},
                              NameCase{QStringLiteral("一二三四五六七八"), QStringLiteral("一二三...六七八")},
                              NameCase{QStringLiteral("😀😀😀😀😀"), QStringLiteral("😀...😀")},
                              NameCase{QStringLiteral("a😀bc😀d"), QStringLiteral("a😀...😀d")}}) {
        EXPECT_EQ(GiftPictureComposer::ShownName(c.name), c.shown) << c.name.toStdString();
    }
    // The test runs with TZ=Asia/Shanghai (UTC+8): local time, seconds dropped.
    EXPECT_EQ(GiftPictureComposer::ShownTime(1700000000000000), QStringLiteral("2023-11-15 06:13"));
    EXPECT_EQ(GiftPictureComposer::ShownTime(1700000039999999), QStringLiteral("2023-11-15 06:13"));
    EXPECT_EQ(GiftPictureComposer::ShownTime(0), QString());
    EXPECT_EQ(GiftPictureComposer::ShownTime(-1), QString());
}

}  // namespace
