// Cookie collection and the cookie file of the QR-code login.

#include "BiliLogin.h"

#include "EncryptorUtil.h"
#include "Logger.h"
#include "OwnerOnlyFile.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <string_view>

namespace {

// Splits at every occurrence of any of `separators`; empty pieces are kept.
std::vector<std::string> SplitEvery(const std::string& text, std::string_view separators)
{
    std::vector<std::string> pieces;
    std::string current;
    for (char c : text) {
        if (separators.find(c) != std::string_view::npos) {
            pieces.push_back(std::move(current));
            current.clear();
        } else {
            current.push_back(c);
        }
    }
    pieces.push_back(std::move(current));
    return pieces;
}

// The attribute names of a Set-Cookie value that follow its cookie.
bool IsCookieAttribute(const std::string& name)
{
    static constexpr std::string_view kAttributes[] = {"expires",  "max-age",  "domain",   "path",       "secure",
                                                       "httponly", "samesite", "priority", "partitioned"};
    std::string lower(name);
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    return std::find(std::begin(kAttributes), std::end(kAttributes), lower) != std::end(kAttributes);
}

}  // namespace

nlohmann::json BiliLogin::CollectCookie(const std::vector<std::string>& setCookieValues)
{
    nlohmann::json cookie = nlohmann::json::object();
    for (const auto& value : setCookieValues) {
        for (const auto& piece : SplitEvery(value, "; ")) {
            if (piece.empty() || piece.find('=') == std::string::npos) continue;
            const auto parts = SplitEvery(piece, "=");
            if (parts.size() != 2 || IsCookieAttribute(parts[0])) continue;
            cookie[parts[0]] = parts[1];
        }
    }
    return cookie;
}

bool BiliLogin::StoreCookieFile(const std::string& path, const nlohmann::json& cookie)
{
    const auto enciphered = EncryptorUtil::TryEncrypt(cookie.dump());
    if (!enciphered) {
        LOG_ERROR("Failed to encrypt cookie; {} is left unchanged", path);
        return false;
    }
    const std::filesystem::path target(path);
    const std::filesystem::path temporary = target.string() + ".tmp";
    {
        if (!OwnerOnlyFile::Prepare(temporary)) return false;
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        if (!out) {
            LOG_ERROR("Failed to open file");
            return false;
        }
        out << *enciphered;
        out.flush();
        if (!out) {
            LOG_ERROR("Failed to write file: {}", temporary.string());
            std::error_code ignored;
            std::filesystem::remove(temporary, ignored);
            return false;
        }
    }
    std::error_code ec;
    std::filesystem::rename(temporary, target, ec);
    if (ec) {
        LOG_ERROR("Failed to replace {}: {}", path, ec.message());
        std::filesystem::remove(temporary, ec);
        return false;
    }
    return true;
}
