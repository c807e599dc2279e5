#include "ImageProcessor.h"

#include "GifFixture.h"
#include "GuiTestApplication.h"
#include "LogCapture.h"

#include <QBuffer>
#include <QImageReader>

#include <gtest/gtest.h>

namespace {

QImage Solid(int width, int height, QColor colour)
{
    QImage picture(width, height, QImage::Format_ARGB32_Premultiplied);
    picture.fill(colour);
    return picture;
}

std::string Base64(const QByteArray& bytes) { return bytes.toBase64().toStdString(); }

std::string PngBase64(const QImage& picture)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    picture.save(&buffer, "PNG");
    return Base64(bytes);
}

// Nine distinct colours, frame i in colour i.
std::vector<QColor> FrameColours(int count)
{
    std::vector<QColor> colours;
    for (int i = 0; i < count; ++i) colours.push_back(QColor(QColor::fromHsv(i * 360 / count, 255, 255).rgb()));
    return colours;
}

TEST(ImageProcessorTest, DecodesPicturesAndRefusesWhatIsNotOne)
{
    const ImageProcessor& processor = ImageProcessor::Instance();
    QImage source(3, 2, QImage::Format_RGB32);
    source.fill(QColor(10, 20, 30));
    const auto decoded = processor.LoadFromBase64(PngBase64(source));
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->size(), QSize(3, 2));
    EXPECT_EQ(decoded->format(), QImage::Format_ARGB32_Premultiplied);
    EXPECT_EQ(decoded->pixel(2, 1), qRgb(10, 20, 30));

    struct Case {
        std::string text;
        const char* warning;
    };
    const Case cases[] = {
        {"", "Base64 data is empty."},
        {"!!!!", "Base64 data is invalid or resulted in empty binary data."},
        {"aGVsbG8gd29ybGQ=", "Failed to load image from binary data (decoded from Base64)."},  // "hello world"
    };
    for (const Case& c : cases) {
        LogCapture log;
        EXPECT_FALSE(processor.LoadFromBase64(c.text)) << c.text;
        EXPECT_TRUE(log.Contains(LogLevel::Warning, c.warning)) << log.Dump();
    }
}

TEST(ImageProcessorTest, TakesTheMiddleFrameOfAnAnimation)
{
    GuiTestApplication();
    struct Case {
        int frames;
        int shown;
    };
    for (const Case c : {Case{1, 0}, Case{9, 4}, Case{10, 5}}) {
        const auto colours = FrameColours(c.frames);
        const auto frame =
            ImageProcessor::Instance().LoadGifFrameFromBase64(Base64(SolidFramesGif(colours, 12, 10)), 0.5);
        ASSERT_TRUE(frame) << c.frames;
        EXPECT_EQ(frame->size(), QSize(12, 10));
        EXPECT_EQ(frame->format(), QImage::Format_ARGB32_Premultiplied);
        EXPECT_EQ(QColor(frame->pixel(6, 5)), colours[c.shown]) << c.frames << " frames";
    }

    LogCapture log;
    QByteArray notGif = QByteArray::fromBase64(PngBase64(Solid(4, 4, Qt::red)).c_str());
    EXPECT_FALSE(ImageProcessor::Instance().LoadGifFrameFromBase64(Base64(notGif), 0.5));
    EXPECT_EQ(log.CountContaining(LogLevel::Warning,
                                  "Failed to load or invalid GIF from binary data (decoded from Base64). Error: "),
              1)
        << log.Dump();
    EXPECT_FALSE(ImageProcessor::Instance().LoadGifFrameFromBase64("", 0.5));
    EXPECT_TRUE(log.Contains(LogLevel::Warning, "Base64 data for GIF is empty."));
}

TEST(ImageProcessorTest, ReadGifFrameRefusesAFrameOutsideTheAnimation)
{
    QByteArray gif = SolidFramesGif(FrameColours(3), 4, 4);
    QBuffer buffer(&gif);
    ASSERT_TRUE(buffer.open(QIODevice::ReadOnly));
    QImageReader reader(&buffer, "gif");
    LogCapture log;
    EXPECT_FALSE(ImageProcessor::Instance().ReadGifFrame(reader, 3, QStringLiteral("test")));
    EXPECT_TRUE(log.Contains(LogLevel::Warning, "Frame number 3 is out of bounds for GIF from test (total frames: 3)"))
        << log.Dump();
    const auto last = ImageProcessor::Instance().ReadGifFrame(reader, 2, QStringLiteral("test"));
    ASSERT_TRUE(last);
    EXPECT_EQ(QColor(last->pixel(0, 0)), FrameColours(3)[2]);
}

TEST(ImageProcessorTest, CircleShowsTheTopLeftOfAWidePicture)
{
    // 200 × 100, left half red, right half blue; d = trunc(100 × 0.8) = 80,
    // so it is scaled to 160 × 80 and the circle shows its red left 80 × 80.
    QImage face = Solid(200, 100, Qt::blue);
    for (int y = 0; y < 100; ++y) {
        for (int x = 0; x < 100; ++x) face.setPixel(x, y, qRgb(255, 0, 0));
    }
    const QImage background = Solid(100, 100, Qt::white);
    const auto result = ImageProcessor::Instance().OverlayCircular(background, face, QPoint(50, 50), 0.8);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->size(), QSize(100, 100));
    EXPECT_EQ(result->pixel(50, 50), qRgb(255, 0, 0));
    EXPECT_EQ(result->pixel(85, 50), qRgb(255, 0, 0));         // a centred crop would be blue here
    EXPECT_EQ(result->pixel(12, 12), qRgb(255, 255, 255));     // square corner outside the circle
    EXPECT_EQ(result->pixel(5, 50), qRgb(255, 255, 255));      // left of the circle (x 10 to 89)
    EXPECT_EQ(background.pixel(50, 50), qRgb(255, 255, 255));  // input untouched

    LogCapture log;
    EXPECT_FALSE(ImageProcessor::Instance().OverlayCircular(background, face, QPoint(50, 50), 0.001));
    EXPECT_TRUE(log.Contains(LogLevel::Warning, "Calculated diameter is not positive.")) << log.Dump();
}

TEST(ImageProcessorTest, ScaledOverlayFitsTheLongerSide)
{
    // A 60 × 20 picture at factor 0.85 of a 200 × 100 card: 85 × 28 centred at (100, 50).
    const auto result = ImageProcessor::Instance().OverlayScaled(Solid(200, 100, Qt::white), Solid(60, 20, Qt::green),
                                                                 QPoint(100, 50), 0.85);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->pixel(58, 50), qRgb(0, 255, 0));  // left edge at 100 − 85/2 = 58
    EXPECT_EQ(result->pixel(57, 50), qRgb(255, 255, 255));
    EXPECT_EQ(result->pixel(142, 50), qRgb(0, 255, 0));  // right edge at 58 + 85 − 1
    EXPECT_EQ(result->pixel(143, 50), qRgb(255, 255, 255));
    EXPECT_EQ(result->pixel(100, 36), qRgb(0, 255, 0));  // top at 50 − 28/2 = 36
    EXPECT_EQ(result->pixel(100, 35), qRgb(255, 255, 255));
}

TEST(ImageProcessorTest, StacksPicturesCentredOnATransparentCanvas)
{
    const std::vector<QImage> pictures = {Solid(800, 300, Qt::red), QImage(), Solid(800, 300, Qt::green),
                                          Solid(600, 200, Qt::blue)};
    const auto merged = ImageProcessor::Instance().MergeImages(pictures, 40);
    ASSERT_TRUE(merged);
    EXPECT_EQ(merged->size(), QSize(800, 880));
    EXPECT_EQ(merged->format(), QImage::Format_ARGB32_Premultiplied);
    EXPECT_EQ(merged->pixel(0, 0), qRgb(255, 0, 0));
    EXPECT_EQ(merged->pixel(400, 320), qRgba(0, 0, 0, 0));  // spacing
    EXPECT_EQ(merged->pixel(0, 340), qRgb(0, 255, 0));
    EXPECT_EQ(merged->pixel(100, 680), qRgb(0, 0, 255));  // last one at (100, 680)
    EXPECT_EQ(merged->pixel(699, 879), qRgb(0, 0, 255));
    EXPECT_EQ(merged->pixel(99, 680), qRgba(0, 0, 0, 0));
    EXPECT_EQ(merged->pixel(700, 879), qRgba(0, 0, 0, 0));

    const auto single = ImageProcessor::Instance().MergeImages({Solid(5, 7, Qt::red)}, 40);
    ASSERT_TRUE(single);
    EXPECT_EQ(single->size(), QSize(5, 7));  // no spacing for one picture

    LogCapture log;
    EXPECT_FALSE(ImageProcessor::Instance().MergeImages({}, 40));
    EXPECT_FALSE(ImageProcessor::Instance().MergeImages({QImage(), QImage()}, 40));
    EXPECT_TRUE(log.Contains(LogLevel::Warning, "The vector of images to merge is empty."));
    EXPECT_TRUE(log.Contains(LogLevel::Warning, "No valid images found to merge.")) << log.Dump();
}

TEST(ImageProcessorTest, MergedHeightIsSummedIn64Bits)
{
    // Three 1-pixel pictures with two spacings of 2^31 − 1: 2^32 + 1, which
    // a 32-bit sum wraps to a 1-pixel canvas. Refused instead.
    LogCapture log;
    EXPECT_FALSE(ImageProcessor::Instance().MergeImages(
        {Solid(1, 1, Qt::red), Solid(1, 1, Qt::red), Solid(1, 1, Qt::red)}, std::numeric_limits<int>::max()));
    EXPECT_TRUE(log.Contains(LogLevel::Warning, "Calculated canvas size is invalid.")) << log.Dump();
}

TEST(ImageProcessorTest, TextNeedsARegisteredFont)
{
    GuiTestApplication();
    const QImage card = Solid(200, 60, Qt::black);
    const auto drawn = ImageProcessor::Instance().AddText(
        card, QStringLiteral("x5"), QPoint(10, 45),
        QStringLiteral(":/qt/qml/Corvalen/Src/GUI/resources/fonts/LOGO.otf"), 30, Qt::white, true, true, true);
    ASSERT_TRUE(drawn);
    int white = 0;
    int shadow = 0;
    for (int y = 0; y < drawn->height(); ++y) {
        for (int x = 0; x < drawn->width(); ++x) {
            const QRgb p = drawn->pixel(x, y);
            white += p == qRgb(255, 255, 255);
            shadow += p == QColor(Qt::white).darker(150).rgb();
        }
    }
    EXPECT_GT(white, 20);
    EXPECT_GT(shadow, 5);  // the shadow shows below and right of the text

    LogCapture log;
    EXPECT_FALSE(ImageProcessor::Instance().AddText(card, QStringLiteral("x"), QPoint(10, 45),
                                                    QStringLiteral(":/no/such/font.ttf"), 30, Qt::white, false, false,
                                                    false));
    EXPECT_TRUE(log.Contains(LogLevel::Warning, "Failed to load font from resources: :/no/such/font.ttf"))
        << log.Dump();
    EXPECT_FALSE(ImageProcessor::Instance().AddText(QImage(), QStringLiteral("x"), QPoint(), QString(), 30, Qt::white,
                                                    false, false, false));
    EXPECT_TRUE(log.Contains(LogLevel::Warning, "Input image for adding text is null."));
}

}  // namespace
