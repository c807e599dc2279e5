#pragma once

// Pictures to and from the Base64 picture files the databases keep.

#include <QBuffer>
#include <QByteArray>
#include <QImage>

#include <string>

// The picture as a PNG file in Base64.
inline std::string PngBase64(const QImage& picture)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    picture.save(&buffer, "PNG");
    return bytes.toBase64().toStdString();
}

// A Base64 picture file decoded as the program draws with it.
inline QImage Decode(const std::string& base64)
{
    return QImage::fromData(QByteArray::fromBase64(QByteArray::fromStdString(base64)))
        .convertToFormat(QImage::Format_ARGB32_Premultiplied);
}
