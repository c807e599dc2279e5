#include "EncryptorUtil.h"
#include "Endpoints.h"
#include "LogCapture.h"
#include "ScratchFolder.h"

#include <cryptopp/base64.h>
#include <cryptopp/filters.h>
#include <cryptopp/hex.h>

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>

namespace {

std::string Hex(const std::string& bytes)
{
    std::string out;
    CryptoPP::StringSource(bytes, true, new CryptoPP::HexEncoder(new CryptoPP::StringSink(out)));
    return out;
}

std::string FromBase64(const std::string& text)
{
    std::string out;
    CryptoPP::StringSource(text, true, new CryptoPP::Base64Decoder(new CryptoPP::StringSink(out)));
    return out;
}

std::string KeyHex()
{
    const auto key = EncryptorUtil::BuildKey();
    return Hex(std::string(reinterpret_cast<const char*>(key.data()), key.size()));
}

// Runs the openssl command line on `input`, returning its standard output.
std::string OpenSsl(const std::string& args, const std::string& input)
{
    const ScratchFolder scratch("corvalen-enc-");
    const auto in = scratch / "in";
    std::ofstream(in, std::ios::binary) << input;
    const std::string command = "openssl enc " + args + " -in " + in.string();
    FILE* pipe = ::popen(command.c_str(), "r");
    std::string out;
    std::array<char, 4096> buffer{};
    while (std::size_t n = std::fread(buffer.data(), 1, buffer.size(), pipe)) out.append(buffer.data(), n);
    ::pclose(pipe);
    return out;
}

}  // namespace

TEST(EncryptorUtilTest, RoundTripsAndSizes)
{
    for (const std::string& text : {std::string(), std::string("0123456789abcdef"),
                                    std::string("{\"SESSDATA\":\"值\"}"), std::string(1000, 'x')}) {
        const auto a = EncryptorUtil::Encrypt(text);
        const auto b = EncryptorUtil::Encrypt(text);
        EXPECT_NE(a, b) << "each text has its own IV";
        EXPECT_EQ(EncryptorUtil::Decrypt(a), text);
        EXPECT_EQ(EncryptorUtil::TryDecrypt(b), text);
        EXPECT_EQ(a.find('\n'), std::string::npos);
        EXPECT_EQ(FromBase64(a).size(), 16 * (text.size() / 16 + 2));
    }
    EXPECT_EQ(EncryptorUtil::Encrypt("").size(), 44u);
    EXPECT_EQ(EncryptorUtil::Encrypt("").back(), '=');
    EXPECT_EQ(EncryptorUtil::Encrypt("0123456789abcdef").size(), 64u);

    auto withBreak = EncryptorUtil::Encrypt("line break inside");
    withBreak.insert(10, "\n");
    EXPECT_EQ(EncryptorUtil::Decrypt(withBreak), "line break inside");
}

TEST(EncryptorUtilTest, InteroperatesWithOpenSslCommand)
{
    const std::string key = KeyHex();
    const std::string secret = "buvid3=abc; SESSDATA=秘密";

    // Ours deciphers with openssl.
    const std::string decoded = FromBase64(EncryptorUtil::Encrypt(secret));
    const std::string iv = Hex(decoded.substr(0, 16));
    EXPECT_EQ(OpenSsl("-d -aes-128-cbc -K " + key + " -iv " + iv, decoded.substr(16)), secret);

    // openssl's output deciphers with ours.
    const std::string ivBytes = "0123456789ABCDEF";
    const std::string cipher = OpenSsl("-aes-128-cbc -K " + key + " -iv " + Hex(ivBytes), secret);
    std::string text;
    CryptoPP::StringSource(ivBytes + cipher, true, new CryptoPP::Base64Encoder(new CryptoPP::StringSink(text), false));
    EXPECT_EQ(EncryptorUtil::Decrypt(text), secret);
}

TEST(EncryptorUtilTest, FailuresAreLoggedAndCheckedFormsRefuse)
{
    LogCapture log;
    EXPECT_EQ(EncryptorUtil::Decrypt(""), "");
    EXPECT_TRUE(log.Contains(LogLevel::Error, "无效的密文：长度不足以包含IV。"));
    EXPECT_FALSE(EncryptorUtil::TryDecrypt(""));

    // Exactly 16 bytes: an IV with no ciphertext.
    const std::string sixteen = "AAAAAAAAAAAAAAAAAAAAAA==";
    EXPECT_EQ(EncryptorUtil::Decrypt(sixteen), std::string(16, '\0'));
    EXPECT_EQ(log.CountContaining(LogLevel::Error, "解密失败 (可能密钥错误或数据被篡改): "), 1);

    // A 16-byte text is padded with a full block of 0x10; flipping the top bit
    // of the last byte of the block before it makes that padding invalid.
    std::string decoded = FromBase64(EncryptorUtil::Encrypt("0123456789abcdef"));
    decoded[decoded.size() - 17] ^= 0x80;
    std::string tampered;
    CryptoPP::StringSource(decoded, true, new CryptoPP::Base64Encoder(new CryptoPP::StringSink(tampered), false));
    EXPECT_FALSE(EncryptorUtil::TryDecrypt(tampered));
    EXPECT_EQ(EncryptorUtil::Decrypt(tampered), decoded);

    // Truncated to a partial block.
    const std::string whole = FromBase64(EncryptorUtil::Encrypt("some secret value"));
    std::string truncated;
    CryptoPP::StringSource(whole.substr(0, whole.size() - 5), true,
                           new CryptoPP::Base64Encoder(new CryptoPP::StringSink(truncated), false));
    EXPECT_FALSE(EncryptorUtil::TryDecrypt(truncated));
}

TEST(EncryptorUtilTest, ConfiguredKeyReplacesBuiltIn)
{
    const std::string builtIn = KeyHex();
    const std::string enciphered = EncryptorUtil::Encrypt("moved key");
    Endpoints::Get().Set("cipherKey", builtIn);
    EXPECT_EQ(EncryptorUtil::TryDecrypt(enciphered), "moved key") << "same value as the built-in default";
    Endpoints::Get().Set("cipherKey", "00112233445566778899aabbccddeeff");
    EXPECT_FALSE(EncryptorUtil::TryDecrypt(enciphered) == std::optional<std::string>("moved key"));
    Endpoints::Get().Set("cipherKey", "");
}
