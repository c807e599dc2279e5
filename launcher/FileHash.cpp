#include "FileHash.h"

#include "Logger.h"

#include <cryptopp/files.h>
#include <cryptopp/filters.h>
#include <cryptopp/hex.h>
#include <cryptopp/sha.h>

#include <QFileInfo>

#include <algorithm>
#include <cctype>

std::string CalculateFileSha256(const QString& path)
{
    if (!QFileInfo::exists(path)) return {};
    std::string digest;
    try {
        CryptoPP::SHA256 hash;
        CryptoPP::FileSource source(
            QFile::encodeName(path).constData(), true,
            new CryptoPP::HashFilter(hash, new CryptoPP::HexEncoder(new CryptoPP::StringSink(digest), false)));
    } catch (const CryptoPP::Exception& error) {
        LOG_ERROR("CryptoPP Error: {}", error.what());
        return {};
    }
    return digest;
}

std::string Sha256Hex(const QByteArray& bytes)
{
    std::string digest;
    CryptoPP::SHA256 hash;
    CryptoPP::ArraySource source(
        reinterpret_cast<const CryptoPP::byte*>(bytes.constData()), static_cast<size_t>(bytes.size()), true,
        new CryptoPP::HashFilter(hash, new CryptoPP::HexEncoder(new CryptoPP::StringSink(digest), false)));
    return digest;
}

bool HashesMatch(std::string_view local, std::string_view published)
{
    if (local.empty() || local.size() != published.size()) return false;
    return std::equal(local.begin(), local.end(), published.begin(), [](char a, char b) {
        return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
    });
}
