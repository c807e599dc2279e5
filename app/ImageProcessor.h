#pragma once

// The picture operations the exported gift pictures are drawn with: decoding
// Base64 picture files (and one frame of a GIF animation), text, a circular
// and a scaled overlay, and stacking pictures into one. Every result is a
// new picture in premultiplied ARGB32; no operation changes its inputs. A
// failed operation logs a WARNING and returns none.
//
// Holds no state: one process-wide instance serves every thread (fonts are
// registered once through FontRegistry).

#include <QColor>
#include <QImage>
#include <QPoint>
#include <QString>

#include <optional>
#include <string_view>
#include <vector>

class QImageReader;

class ImageProcessor {
public:
    static const ImageProcessor& Instance();

    // A picture file in Base64 (standard alphabet; other characters are
    // skipped), its format recognised from the content.
    std::optional<QImage> LoadFromBase64(std::string_view text) const;

    // One frame of a GIF animation in Base64: frame trunc(count × position),
    // at most the last one (0.5 gives the middle frame).
    std::optional<QImage> LoadGifFrameFromBase64(std::string_view text, double position) const;

    // Frame `index` (from 0) of the GIF the reader is open on, reading the
    // frames before it; `sourceLabel` names the data in messages.
    std::optional<QImage> ReadGifFrame(QImageReader& reader, int index, const QString& sourceLabel) const;

    // One line of text whose baseline starts at `point`, in the first family
    // of the font file at `pointSize` points (bold: weight 700, else 400).
    // With `shadow`, a copy darker by factor 150 goes first, 3 pixels down
    // and right.
    std::optional<QImage> AddText(const QImage& picture, const QString& text, QPoint point, const QString& fontPath,
                                  int pointSize, const QColor& colour, bool italic, bool bold, bool shadow) const;

    // The foreground in a circle of diameter trunc(min(background side) ×
    // factor), centred at `centre`: the foreground is scaled so that its
    // shorter side fills the circle and its top-left part shows.
    std::optional<QImage> OverlayCircular(const QImage& background, const QImage& foreground, QPoint centre,
                                          double factor) const;

    // The foreground scaled so its longer side is trunc(min(background side)
    // × factor), centred at `centre`.
    std::optional<QImage> OverlayScaled(const QImage& background, const QImage& foreground, QPoint centre,
                                        double factor) const;

    // Scales the longer side to `length` keeping the aspect ratio (smooth).
    QImage ScaleToFit(const QImage& picture, int length) const;

    // Stacks the pictures top to bottom, each centred horizontally, with
    // `spacing` pixels between them, on a transparent canvas as wide as the
    // widest. Null pictures are left out.
    std::optional<QImage> MergeImages(const std::vector<QImage>& pictures, int spacing) const;
};
