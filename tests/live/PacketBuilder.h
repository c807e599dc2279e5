#pragma once

// Builds live-stream packets and compressed bodies for tests and benchmarks.

#include <brotli/encode.h>
#include <zlib.h>

#include <cstdint>
#include <initializer_list>
#include <stdexcept>
#include <string_view>
#include <vector>

namespace PacketBuilder {

using Bytes = std::vector<uint8_t>;

inline void PutBigEndian(Bytes& out, uint32_t value, int width)
{
    for (int shift = (width - 1) * 8; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(value >> shift));
}

// A packet with the given header fields; totalSize 0 means "header + body".
inline Bytes Packet(const Bytes& body, uint16_t version, uint32_t operation = 5, uint32_t totalSize = 0,
                    uint16_t headerSize = 16)
{
    Bytes out;
    PutBigEndian(out, totalSize ? totalSize : static_cast<uint32_t>(16 + body.size()), 4);
    PutBigEndian(out, headerSize, 2);
    PutBigEndian(out, version, 2);
    PutBigEndian(out, operation, 4);
    PutBigEndian(out, 0, 4);
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

inline Bytes Text(std::string_view text) { return Bytes(text.begin(), text.end()); }

inline Bytes Json(std::string_view text, uint32_t operation = 5) { return Packet(Text(text), 0, operation); }

inline Bytes Concat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}

inline Bytes Zlib(const Bytes& raw)
{
    uLongf size = compressBound(static_cast<uLong>(raw.size()));
    Bytes out(size);
    if (compress2(out.data(), &size, raw.data(), static_cast<uLong>(raw.size()), 6) != Z_OK)
        throw std::runtime_error("zlib compression failed");
    out.resize(size);
    return out;
}

inline Bytes Brotli(const Bytes& raw, int quality = 5)
{
    std::size_t size = BrotliEncoderMaxCompressedSize(raw.size());
    Bytes out(size ? size : 64);
    size = out.size();
    if (!BrotliEncoderCompress(quality, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, raw.size(), raw.data(), &size,
                               out.data()))
        throw std::runtime_error("brotli compression failed");
    out.resize(size);
    return out;
}

// Packets wrapped as one version-2 or version-3 packet.
inline Bytes ZlibPacket(const Bytes& packets) { return Packet(Zlib(packets), 2); }
inline Bytes BrotliPacket(const Bytes& packets) { return Packet(Brotli(packets), 3); }

}  // namespace PacketBuilder
