#pragma once

// The picture of one exported gift or blind-box row, drawn on its value
// tier's background card: the sender's face in a circle under the guard
// frame of the room's guards, the name and the gift text, a large count,
// optionally the date and time, and the middle frame of the gift's
// animation. The picture export makes one composer per run and calls
// Compose for every row it keeps, on its pool thread.
//
// Layout on a background of W × H, m = min(W, H), every coordinate
// truncated toward zero:
//   avatar      circle of diameter 0.8 m centred at (0.12 W, 0.5 H)
//   guard frame longer side 0.9 m centred at (0.12 W, 0.5 H)
//   gift        longer side 0.85 m centred at (0.72 W, 0.5 H)
//   name        baseline at (0.24 W, 0.4 H), 35 pt, regular font
//   gift text   baseline at (0.24 W, 0.8 H), 30 pt, regular font
//   count "x5"  baseline at (0.77 W, 0.65 H), 50 pt, logo font, italic bold, shadow
//   time        baseline at (0.7 W, 0.9 H), 15 pt, regular font, "yyyy-MM-dd HH:mm"
// drawn in this order, so the texts stand over the pictures. Every text is white.

#include "User.h"

#include <QImage>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

// The guard data one export composes with, fixed for the whole run.
struct GuardFrames {
    // Base64 picture files; entry n − 1 is the frame of guard level n. The
    // export's own copy, read when it starts.
    std::vector<std::string> frameImages;
    // The room's guards by uid as published when the export started; null
    // while the guard list has not arrived (no frames then).
    std::shared_ptr<const std::unordered_map<std::uint64_t, User>> guardUsers;
};

class GiftPictureComposer {
public:
    static const QString kRegularFont;  // name, gift text, time
    static const QString kLogoFont;     // count

    explicit GiftPictureComposer(GuardFrames guards);

    // background, face and giftPicture are Base64 picture files (face and
    // gift may be empty or undecodable: that element is left out); time is
    // microseconds since 1970, drawn in local time when above 0. None (after
    // an ERROR) when the background cannot be decoded or a drawing step fails.
    std::optional<QImage> Compose(std::string_view background, std::string_view face, std::string_view giftPicture,
                                  std::uint64_t uid, const QString& name, const QString& text, int count,
                                  std::int64_t time) const;

    // The name as drawn: over 7 UTF-16 units, its first 3, "..." and its
    // last 3 (2 where 3 would split a surrogate pair).
    static QString ShownName(const QString& name);
    // "yyyy-MM-dd HH:mm" in the system's time zone; empty for a time not above 0.
    static QString ShownTime(std::int64_t microseconds);

private:
    // The frame picture (Base64) of the sender's guard level; empty for none.
    std::string_view FrameOf(std::uint64_t uid) const;

    GuardFrames guards_;
};
