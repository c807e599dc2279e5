#pragma once

// The card pictures the build drew into the delivered picture database, as
// Base64 of their PNG files.

#include <QFile>

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

inline std::vector<std::string> DrawnPictures(std::initializer_list<const char*> files)
{
    std::vector<std::string> pictures;
    for (const char* file : files) {
        QFile png(QStringLiteral(CORVALEN_PICTURE_DIR "/") + file);
        EXPECT_TRUE(png.open(QIODevice::ReadOnly)) << file;
        const QByteArray bytes = png.readAll();
        EXPECT_TRUE(bytes.startsWith("\x89PNG\r\n\x1a\n")) << file;
        pictures.push_back(bytes.toBase64().toStdString());
    }
    return pictures;
}
