#include "EncryptorUtil.h"

#include "Base64.h"
#include "Endpoints.h"
#include "Logger.h"

#include <cryptopp/aes.h>
#include <cryptopp/filters.h>
#include <cryptopp/hex.h>
#include <cryptopp/modes.h>
#include <cryptopp/osrng.h>

#include <mutex>

namespace {

// The built-in key is the XOR of these tables; "cipherKey" replaces it.
constexpr unsigned char kKeyTableA[16] = {0x5b, 0x1e, 0xc4, 0x77, 0x09, 0xa2, 0x3d, 0xe8,
                                          0x61, 0x94, 0x2f, 0xd0, 0x8a, 0x13, 0x76, 0xbc};
constexpr unsigned char kKeyTableB[16] = {0x2c, 0x71, 0xa9, 0x15, 0x6e, 0xc7, 0x58, 0x81,
                                          0x0f, 0xf3, 0x4a, 0xb5, 0xe9, 0x7c, 0x11, 0xd5};
constexpr std::size_t kBlock = 16;

std::mutex gRandomMutex;
CryptoPP::AutoSeededRandomPool& RandomPool()
{
    static CryptoPP::AutoSeededRandomPool pool;
    return pool;
}

std::optional<std::string> EncryptChecked(const std::string& plaintext, bool logFailure)
{
    try {
        CryptoPP::SecByteBlock iv(kBlock);
        {
            std::lock_guard lock(gRandomMutex);
            RandomPool().GenerateBlock(iv, iv.size());
        }
        CryptoPP::SecByteBlock key = EncryptorUtil::BuildKey();
        CryptoPP::CBC_Mode<CryptoPP::AES>::Encryption cipher(key, key.size(), iv);
        std::string out(reinterpret_cast<const char*>(iv.data()), iv.size());
        CryptoPP::StringSource(
            plaintext, true,
            new CryptoPP::StreamTransformationFilter(cipher, new CryptoPP::StringSink(out),
                                                     CryptoPP::StreamTransformationFilter::PKCS_PADDING));
        return Base64Encode(out);
    } catch (const CryptoPP::Exception& e) {
        if (logFailure) LOG_ERROR("加密失败: {}", e.what());
        return std::nullopt;
    }
}

// Deciphers `decoded`; on failure returns nullopt and logs, or, given
// `why`, says there why instead.
std::optional<std::string> DecryptDecoded(const std::string& decoded, std::string* why = nullptr)
{
    if (decoded.size() < kBlock) {
        if (why)
            *why = "the text is too short to hold an IV";
        else
            LOG_ERROR("无效的密文：长度不足以包含IV。");
        return std::nullopt;
    }
    try {
        CryptoPP::SecByteBlock iv(reinterpret_cast<const CryptoPP::byte*>(decoded.data()), kBlock);
        CryptoPP::SecByteBlock key = EncryptorUtil::BuildKey();
        CryptoPP::CBC_Mode<CryptoPP::AES>::Decryption cipher(key, key.size(), iv);
        std::string plain;
        CryptoPP::StringSource(
            reinterpret_cast<const CryptoPP::byte*>(decoded.data()) + kBlock, decoded.size() - kBlock, true,
            new CryptoPP::StreamTransformationFilter(cipher, new CryptoPP::StringSink(plain),
                                                     CryptoPP::StreamTransformationFilter::PKCS_PADDING));
        return plain;
    } catch (const CryptoPP::Exception& e) {
        if (why)
            *why = e.what();
        else
            LOG_ERROR("解密失败 (可能密钥错误或数据被篡改): {}", e.what());
        return std::nullopt;
    }
}

}  // namespace

CryptoPP::SecByteBlock EncryptorUtil::BuildKey()
{
    CryptoPP::SecByteBlock key(kBlock);
    const std::string configured = Endpoints::Get().Text("cipherKey", "");
    if (!configured.empty()) {
        std::string bytes;
        CryptoPP::StringSource(configured, true, new CryptoPP::HexDecoder(new CryptoPP::StringSink(bytes)));
        if (bytes.size() == kBlock) {
            std::copy(bytes.begin(), bytes.end(), key.begin());
            std::fill(bytes.begin(), bytes.end(), '\0');
            return key;
        }
        LOG_ERROR("endpoints key cipherKey must be 32 hex digits; the built-in key is used");
    }
    for (std::size_t i = 0; i < kBlock; ++i) key[i] = kKeyTableA[i] ^ kKeyTableB[i];
    return key;
}

std::string EncryptorUtil::Encrypt(const std::string& plaintext)
{
    auto enciphered = EncryptChecked(plaintext, true);
    return enciphered ? std::move(*enciphered) : plaintext;
}

std::string EncryptorUtil::Decrypt(const std::string& ciphertext)
{
    std::string decoded = Base64Decode(ciphertext);
    auto plain = DecryptDecoded(decoded);
    return plain ? std::move(*plain) : decoded;
}

std::optional<std::string> EncryptorUtil::TryEncrypt(const std::string& plaintext)
{
    return EncryptChecked(plaintext, true);
}

std::optional<std::string> EncryptorUtil::TryDecrypt(const std::string& ciphertext)
{
    return DecryptDecoded(Base64Decode(ciphertext));
}

std::optional<std::string> EncryptorUtil::TryDecrypt(const std::string& ciphertext, std::string& why)
{
    return DecryptDecoded(Base64Decode(ciphertext), &why);
}
