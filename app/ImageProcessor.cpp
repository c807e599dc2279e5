#include "ImageProcessor.h"

#include "FontRegistry.h"
#include "LogThrottle.h"
#include "Logger.h"

#include <QBuffer>
#include <QByteArray>
#include <QFont>
#include <QImageReader>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cstdint>
#include <limits>

namespace {

constexpr QImage::Format kFormat = QImage::Format_ARGB32_Premultiplied;

QByteArray DecodeBase64(std::string_view text)
{
    // Characters outside the alphabet are skipped, as Qt's default does.
    return QByteArray::fromBase64(QByteArray::fromRawData(text.data(), static_cast<qsizetype>(text.size())));
}

// trunc(min(width, height) × factor) of the background, the side an overlay
// is sized by; none (after a WARNING) for a null picture or a side below 1.
std::optional<int> OverlaySide(const QImage& background, const QImage& foreground, double factor,
                               const char* notPositive)
{
    if (background.isNull() || foreground.isNull()) {
        LOG_THROTTLED(LogLevel::Warning, "Background or foreground image is null.");
        return std::nullopt;
    }
    const int side = static_cast<int>(std::min(background.width(), background.height()) * factor);
    if (side <= 0) {
        LOG_THROTTLED(LogLevel::Warning, "{}", notPositive);
        return std::nullopt;
    }
    return side;
}

// A copy of the background with the picture drawn over it (source-over),
// its top-left corner at `topLeft`.
QImage DrawOver(const QImage& background, const QImage& picture, QPoint topLeft)
{
    QImage result = background.convertToFormat(kFormat);
    QPainter painter(&result);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    painter.drawImage(topLeft, picture);
    painter.end();
    return result;
}

}  // namespace

const ImageProcessor& ImageProcessor::Instance()
{
    static const ImageProcessor processor;
    return processor;
}

std::optional<QImage> ImageProcessor::LoadFromBase64(std::string_view text) const
{
    if (text.empty()) {
        LOG_THROTTLED(LogLevel::Warning, "Base64 data is empty.");
        return std::nullopt;
    }
    const QByteArray bytes = DecodeBase64(text);
    if (bytes.isEmpty()) {
        LOG_THROTTLED(LogLevel::Warning, "Base64 data is invalid or resulted in empty binary data.");
        return std::nullopt;
    }
    QImage picture;
    if (!picture.loadFromData(bytes)) {
        LOG_THROTTLED(LogLevel::Warning, "Failed to load image from binary data (decoded from Base64).");
        return std::nullopt;
    }
    return picture.convertToFormat(kFormat);
}

std::optional<QImage> ImageProcessor::LoadGifFrameFromBase64(std::string_view text, double position) const
{
    if (text.empty()) {
        LOG_THROTTLED(LogLevel::Warning, "Base64 data for GIF is empty.");
        return std::nullopt;
    }
    QByteArray bytes = DecodeBase64(text);
    if (bytes.isEmpty()) {
        LOG_THROTTLED(LogLevel::Warning, "Base64 data for GIF is invalid or resulted in empty binary data.");
        return std::nullopt;
    }
    QBuffer buffer(&bytes);
    if (!buffer.open(QIODevice::ReadOnly)) {
        LOG_THROTTLED(LogLevel::Warning, "Failed to open QBuffer for reading GIF data.");
        return std::nullopt;
    }
    QImageReader reader(&buffer, "gif");
    if (!reader.canRead()) {
        LOG_THROTTLED(LogLevel::Warning,
                      "Failed to load or invalid GIF from binary data (decoded from Base64). Error: {}",
                      reader.errorString().toStdString());
        return std::nullopt;
    }
    const int count = reader.imageCount();
    if (count <= 0) {
        LOG_THROTTLED(LogLevel::Warning, "GIF from Base64 data has no frames or frame count is invalid.");
        return std::nullopt;
    }
    // count × position with the count in single precision, then truncated.
    int index = static_cast<int>(static_cast<float>(count) * position);
    index = std::min(index, count - 1);
    if (index <= 0) index = 0;
    return ReadGifFrame(reader, index, QStringLiteral("Base64 data"));
}

std::optional<QImage> ImageProcessor::ReadGifFrame(QImageReader& reader, int index, const QString& sourceLabel) const
{
    const std::string label = sourceLabel.toStdString();
    if (!reader.canRead()) {
        LOG_THROTTLED(LogLevel::Warning, "Failed to load or invalid GIF from {}. Error: {}", label,
                      reader.errorString().toStdString());
        return std::nullopt;
    }
    const int count = reader.imageCount();
    if (count <= 0) {
        LOG_THROTTLED(LogLevel::Warning, "GIF from {} has no frames or frame count is invalid.", label);
        return std::nullopt;
    }
    if (index < 0 || index >= count) {
        LOG_THROTTLED(LogLevel::Warning, "Frame number {} is out of bounds for GIF from {} (total frames: {})", index,
                      label, count);
        return std::nullopt;
    }
    // A GIF frame may draw over the one before it: read them in order.
    for (int read = 0;; ++read) {
        const QImage frame = reader.read();
        if (frame.isNull()) {
            LOG_THROTTLED(LogLevel::Warning, "Failed to read frame {} from GIF from {}. Error: {}", read, label,
                          reader.errorString().toStdString());
            return std::nullopt;
        }
        if (read == index) return frame.convertToFormat(kFormat);
    }
}

std::optional<QImage> ImageProcessor::AddText(const QImage& picture, const QString& text, QPoint point,
                                              const QString& fontPath, int pointSize, const QColor& colour, bool italic,
                                              bool bold, bool shadow) const
{
    if (picture.isNull()) {
        LOG_THROTTLED(LogLevel::Warning, "Input image for adding text is null.");
        return std::nullopt;
    }
    const auto family = FontRegistry::Family(fontPath);
    if (!family) {
        LOG_THROTTLED(LogLevel::Warning, "Failed to load font from resources: {}", fontPath.toStdString());
        return std::nullopt;
    }
    QFont font(*family);
    font.setPointSize(pointSize);
    font.setItalic(italic);
    font.setWeight(bold ? QFont::Bold : QFont::Normal);

    QImage result = picture.convertToFormat(kFormat);
    QPainter painter(&result);
    painter.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing);
    painter.setFont(font);
    if (shadow) {
        painter.setPen(colour.darker(150));
        painter.drawText(point + QPoint(3, 3), text);
    }
    painter.setPen(colour);
    painter.drawText(point, text);
    painter.end();
    return result;
}

std::optional<QImage> ImageProcessor::OverlayCircular(const QImage& background, const QImage& foreground, QPoint centre,
                                                      double factor) const
{
    const auto side = OverlaySide(background, foreground, factor, "Calculated diameter is not positive.");
    if (!side) return std::nullopt;
    const int d = *side;
    const QImage scaled = foreground.scaled(d, d, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);

    QImage circle(d, d, kFormat);
    circle.fill(Qt::transparent);
    {
        QPainter painter(&circle);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath clip;
        clip.addEllipse(0, 0, d, d);
        painter.setClipPath(clip);
        painter.drawImage(0, 0, scaled);  // of a non-square picture the top-left part shows
    }

    return DrawOver(background, circle, QPoint(centre.x() - d / 2, centre.y() - d / 2));
}

std::optional<QImage> ImageProcessor::OverlayScaled(const QImage& background, const QImage& foreground, QPoint centre,
                                                    double factor) const
{
    const auto side = OverlaySide(background, foreground, factor, "Calculated foreground size is not positive.");
    if (!side) return std::nullopt;
    const QImage fitted = ScaleToFit(foreground, *side);

    return DrawOver(background, fitted, QPoint(centre.x() - fitted.width() / 2, centre.y() - fitted.height() / 2));
}

QImage ImageProcessor::ScaleToFit(const QImage& picture, int length) const
{
    if (picture.width() > picture.height()) return picture.scaledToWidth(length, Qt::SmoothTransformation);
    return picture.scaledToHeight(length, Qt::SmoothTransformation);
}

std::optional<QImage> ImageProcessor::MergeImages(const std::vector<QImage>& pictures, int spacing) const
{
    if (pictures.empty()) {
        LOG_THROTTLED(LogLevel::Warning, "The vector of images to merge is empty.");
        return std::nullopt;
    }
    std::vector<const QImage*> valid;
    valid.reserve(pictures.size());
    for (const QImage& picture : pictures) {
        if (!picture.isNull()) valid.push_back(&picture);
    }
    if (valid.empty()) {
        LOG_THROTTLED(LogLevel::Warning, "No valid images found to merge.");
        return std::nullopt;
    }

    // In 64 bits: a long batch of tall pictures must not wrap into a small canvas.
    std::int64_t width = 0;
    std::int64_t height = valid.size() >= 2 ? static_cast<std::int64_t>(spacing) * (valid.size() - 1) : 0;
    for (const QImage* picture : valid) {
        width = std::max<std::int64_t>(width, picture->width());
        height += picture->height();
    }
    constexpr std::int64_t kMaxSide = std::numeric_limits<int>::max();
    QImage canvas;
    if (width > 0 && height > 0 && width <= kMaxSide && height <= kMaxSide) {
        canvas = QImage(static_cast<int>(width), static_cast<int>(height), kFormat);
    }
    if (canvas.isNull()) {  // also when the picture could not be allocated
        LOG_THROTTLED(LogLevel::Warning, "Calculated canvas size is invalid.");
        return std::nullopt;
    }
    canvas.fill(Qt::transparent);

    QPainter painter(&canvas);
    painter.setRenderHint(QPainter::Antialiasing);
    std::int64_t y = 0;
    for (const QImage* picture : valid) {
        painter.drawImage(static_cast<int>((width - picture->width()) / 2), static_cast<int>(y), *picture);
        y += picture->height() + spacing;
    }
    painter.end();
    return canvas;
}
