#pragma once

// GIF animations made in the test (Qt reads GIF but cannot write it): every
// frame one solid colour. The LZW stream uses 8-bit codes with a clear code
// every 100 pixels, so the code width never grows and each code is a byte.

#include <QByteArray>
#include <QColor>

#include <vector>

inline QByteArray SolidFramesGif(const std::vector<QColor>& frames, int width, int height)
{
    auto le16 = [](QByteArray& out, int value) {
        out.append(static_cast<char>(value & 0xff));
        out.append(static_cast<char>((value >> 8) & 0xff));
    };
    QByteArray gif("GIF89a");
    le16(gif, width);
    le16(gif, height);
    gif.append(static_cast<char>(0xF6));  // global table of 128 colours
    gif.append('\0');                     // background colour index
    gif.append('\0');                     // aspect ratio
    for (int i = 0; i < 128; ++i) {
        const QColor c = i < static_cast<int>(frames.size()) ? frames[i] : QColor(Qt::black);
        gif.append(static_cast<char>(c.red()));
        gif.append(static_cast<char>(c.green()));
        gif.append(static_cast<char>(c.blue()));
    }
    for (int frame = 0; frame < static_cast<int>(frames.size()); ++frame) {
        gif.append("\x21\xF9\x04\x04", 4);  // graphic control: keep the frame, no transparency
        le16(gif, 10);                      // delay, 1/100 s
        gif.append("\0\0", 2);
        gif.append('\x2C');
        le16(gif, 0);
        le16(gif, 0);
        le16(gif, width);
        le16(gif, height);
        gif.append('\0');
        gif.append('\x07');  // LZW minimum code size: clear 128, end 129
        QByteArray codes;
        for (int pixel = 0; pixel < width * height; ++pixel) {
            if (pixel % 100 == 0) codes.append(static_cast<char>(0x80));
            codes.append(static_cast<char>(frame));
        }
        codes.append(static_cast<char>(0x81));
        for (qsizetype at = 0; at < codes.size(); at += 255) {
            const QByteArray block = codes.mid(at, 255);
            gif.append(static_cast<char>(block.size()));
            gif.append(block);
        }
        gif.append('\0');
    }
    gif.append('\x3B');
    return gif;
}
