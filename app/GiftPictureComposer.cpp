#include "GiftPictureComposer.h"

#include "ImageProcessor.h"
#include "LogThrottle.h"
#include "Logger.h"

#include <QDateTime>

const QString GiftPictureComposer::kRegularFont =
    QStringLiteral(":/qt/qml/Corvalen/Src/GUI/resources/fonts/MiSans-Regular.ttf");
const QString GiftPictureComposer::kLogoFont = QStringLiteral(":/qt/qml/Corvalen/Src/GUI/resources/fonts/LOGO.otf");

namespace {

// (trunc(x × W), trunc(y × H)) of the canvas.
QPoint At(const QImage& canvas, double x, double y)
{
    return {static_cast<int>(x * canvas.width()), static_cast<int>(y * canvas.height())};
}

}  // namespace

GiftPictureComposer::GiftPictureComposer(GuardFrames guards) : guards_(std::move(guards)) {}

QString GiftPictureComposer::ShownName(const QString& name)
{
    if (name.size() <= 7) return name;
    // Emoji are common in viewer names: a cut never splits a surrogate pair
    // (that end then keeps 2 units), which would draw a broken glyph.
    const qsizetype head = name[2].isHighSurrogate() ? 2 : 3;
    const qsizetype tail = name[name.size() - 3].isLowSurrogate() ? 2 : 3;
    return name.left(head) + QStringLiteral("...") + name.right(tail);
}

QString GiftPictureComposer::ShownTime(std::int64_t microseconds)
{
    if (microseconds <= 0) return {};
    return QDateTime::fromMSecsSinceEpoch(microseconds / 1000, Qt::UTC)
        .toLocalTime()
        .toString(QStringLiteral("yyyy-MM-dd HH:mm"));
}

std::string_view GiftPictureComposer::FrameOf(std::uint64_t uid) const
{
    if (!guards_.guardUsers) return {};
    const auto found = guards_.guardUsers->find(uid);
    if (found == guards_.guardUsers->end()) return {};
    const std::uint32_t level = found->second.GetGuardLevel();
    if (level < 1 || level > 3 || level > guards_.frameImages.size()) return {};
    return guards_.frameImages[level - 1];
}

std::optional<QImage> GiftPictureComposer::Compose(std::string_view background, std::string_view face,
                                                   std::string_view giftPicture, std::uint64_t uid, const QString& name,
                                                   const QString& text, int count, std::int64_t time) const
{
    const ImageProcessor& processor = ImageProcessor::Instance();
    const QColor white(Qt::white);

    auto canvas = processor.LoadFromBase64(background);
    if (!canvas) {
        LOG_THROTTLED(LogLevel::Error, "Failed to load and prepare background image");
        return std::nullopt;
    }

    // An undecodable face, frame or gift only leaves that element out.
    if (const auto avatar = processor.LoadFromBase64(face)) {
        canvas = processor.OverlayCircular(*canvas, *avatar, At(*canvas, 0.12, 0.5), 0.8);
        if (!canvas) {
            LOG_THROTTLED(LogLevel::Error, "Failed to overlay avatar image");
            return std::nullopt;
        }
    }

    if (const std::string_view frameText = FrameOf(uid); !frameText.empty()) {
        if (const auto frame = processor.LoadFromBase64(frameText)) {
            canvas = processor.OverlayScaled(*canvas, *frame, At(*canvas, 0.12, 0.5), 0.9);
            if (!canvas) {
                LOG_THROTTLED(LogLevel::Error, "Failed to overlay BiliGuard image");
                return std::nullopt;
            }
        }
    }

    // The gift goes under the texts: the count and the time stand over its
    // right half, as on the overlay page.
    if (const auto gift = processor.LoadGifFrameFromBase64(giftPicture, 0.5)) {
        canvas = processor.OverlayScaled(*canvas, *gift, At(*canvas, 0.72, 0.5), 0.85);
        if (!canvas) {
            LOG_THROTTLED(LogLevel::Error, "Failed to overlay gift image");
            return std::nullopt;
        }
    }

    canvas = processor.AddText(*canvas, ShownName(name), At(*canvas, 0.24, 0.4), kRegularFont, 35, white, false, false,
                               false);
    if (!canvas) {
        LOG_THROTTLED(LogLevel::Error, "Failed to add user name text");
        return std::nullopt;
    }
    canvas = processor.AddText(*canvas, text, At(*canvas, 0.24, 0.8), kRegularFont, 30, white, false, false, false);
    if (!canvas) {
        LOG_THROTTLED(LogLevel::Error, "Failed to add gift name text");
        return std::nullopt;
    }
    canvas = processor.AddText(*canvas, QStringLiteral("x%1").arg(count), At(*canvas, 0.77, 0.65), kLogoFont, 50, white,
                               true, true, true);
    if (!canvas) {
        LOG_THROTTLED(LogLevel::Error, "Failed to add gift count text");
        return std::nullopt;
    }
    if (time > 0) {
        canvas = processor.AddText(*canvas, ShownTime(time), At(*canvas, 0.7, 0.9), kRegularFont, 15, white, false,
                                   false, false);
        if (!canvas) return std::nullopt;
    }

    return canvas;
}
