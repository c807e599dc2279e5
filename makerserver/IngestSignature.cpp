#include "IngestSignature.h"

#include "Clock.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <array>
#include <memory>

namespace IngestSignature {

std::int64_t NowMillis() { return NowMilliseconds(); }

std::string ToHexLower(std::string_view bytes)
{
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(bytes.size() * 2);
    for (const unsigned char byte : bytes) {
        hex.push_back(kDigits[byte >> 4]);
        hex.push_back(kDigits[byte & 0x0F]);
    }
    return hex;
}

std::string Sha256Hex(std::string_view data)
{
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    if (EVP_Digest(data.data(), data.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1) return {};
    return ToHexLower({reinterpret_cast<const char*>(digest.data()), length});
}

std::string HmacSha256Hex(std::string_view key, std::string_view message)
{
    std::unique_ptr<EVP_MAC, decltype(&EVP_MAC_free)> mac(EVP_MAC_fetch(nullptr, "HMAC", nullptr), &EVP_MAC_free);
    if (!mac) return {};
    std::unique_ptr<EVP_MAC_CTX, decltype(&EVP_MAC_CTX_free)> context(EVP_MAC_CTX_new(mac.get()), &EVP_MAC_CTX_free);
    if (!context) return {};

    char digestName[] = "SHA256";
    const OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digestName, 0),
        OSSL_PARAM_construct_end(),
    };
    // An empty key is still a key for HMAC; OpenSSL wants a non-null pointer.
    static const unsigned char kEmpty = 0;
    const auto* keyBytes = key.empty() ? &kEmpty : reinterpret_cast<const unsigned char*>(key.data());
    if (EVP_MAC_init(context.get(), keyBytes, key.size(), params) != 1) return {};
    if (EVP_MAC_update(context.get(), reinterpret_cast<const unsigned char*>(message.data()), message.size()) != 1)
        return {};

    std::array<unsigned char, EVP_MAX_MD_SIZE> out{};
    std::size_t length = 0;
    if (EVP_MAC_final(context.get(), out.data(), &length, out.size()) != 1) return {};
    return ToHexLower({reinterpret_cast<const char*>(out.data()), length});
}

std::string MakeMachineId(std::uint64_t uid, std::uint64_t roomId)
{
    const std::string hex = Sha256Hex(std::to_string(uid) + "|" + std::to_string(roomId));
    return hex.substr(0, std::min<std::size_t>(hex.size(), 32));
}

std::string Sign(std::string_view key, std::string_view machineId, std::string_view timestamp)
{
    std::string message;
    message.reserve(machineId.size() + 1 + timestamp.size());
    message.append(machineId).append("|").append(timestamp);
    return HmacSha256Hex(key, message);
}

}  // namespace IngestSignature
