#include "BiliRequestHeader.h"

#include "EncryptorUtil.h"
#include "Endpoints.h"
#include "Logger.h"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>

namespace {

std::string HttpsOrigin(std::string_view key, std::string_view fallback)
{
    return "https://" + Endpoints::Get().Text(key, fallback);
}

}  // namespace

BiliRequestHeader& BiliRequestHeader::GetInstance()
{
    static BiliRequestHeader instance;
    return instance;
}

std::string BiliRequestHeader::GetOrigin() const { return HttpsOrigin("biliLivePageHost", "live.bilibili.com"); }

std::string BiliRequestHeader::GetReferer(std::uint64_t roomId) const
{
    if (roomId == 0) return GetOrigin();
    return GetOrigin() + "/" + std::to_string(roomId);
}

std::string BiliRequestHeader::GetHomePageReferer() const
{
    return HttpsOrigin("biliHomePageHost", "www.bilibili.com");
}

std::string BiliRequestHeader::GetSpacePageReferer() const
{
    return HttpsOrigin("biliSpacePageHost", "space.bilibili.com");
}

BiliCookie BiliRequestHeader::GetCookie() const
{
    std::shared_lock lock(cookieMutex_);
    return cookie_;
}

bool BiliRequestHeader::SetCookieFromJson(const nlohmann::json& json)
{
    std::unique_lock lock(cookieMutex_);
    return cookie_.FromJson(json);
}

bool BiliRequestHeader::LoadCookie(const std::string& path)
{
    if (path.empty()) {
        LOG_ERROR("jsonPath is empty");
        return false;
    }
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) {
        LOG_ERROR("File not exists: {}", path);
        return false;
    }
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        LOG_ERROR("Failed to open file: {}", path);
        return false;
    }
    const std::string enciphered((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    file.close();

    // A file that does not decipher is never used as a cookie.
    const auto content = EncryptorUtil::TryDecrypt(enciphered);
    if (!content) {
        LOG_ERROR("Failed to load BiliCookie: {}", "the cookie file does not decipher");
        return false;
    }
    LOG_DEBUG("Decrypted content: *** ({} bytes)", content->size());
    try {
        const auto json = nlohmann::json::parse(*content);
        return SetCookieFromJson(json);
    } catch (const nlohmann::json::parse_error& e) {
        // The parser's own text quotes the bytes it read: only say where.
        LOG_ERROR("Failed to load BiliCookie: {}", fmt::format("not JSON (error {} at byte {})", e.id, e.byte));
        return false;
    } catch (const std::exception& e) {
        LOG_ERROR("Failed to load BiliCookie: {}", e.what());
        return false;
    }
}

BiliRequestHeader::HeaderList BiliRequestHeader::Headers(BiliRequestKind kind, std::uint64_t roomId) const
{
    HeaderList headers;
    headers.emplace_back("User-Agent", userAgent_);
    if (kind == BiliRequestKind::Plain) return headers;
    if (kind == BiliRequestKind::Picture) {
        headers.emplace_back("Accept", "image/avif,image/webp,image/apng,image/svg+xml,image/*,*/*;q=0.8");
        headers.emplace_back("Referer", GetReferer(0));
        return headers;
    }
    if (kind == BiliRequestKind::LiveWebSocket) {
        headers.emplace_back("Cookie", GetCookie().ToCookieHeader());
        headers.emplace_back("Origin", GetOrigin());
        headers.emplace_back("Accept-Language", GetAcceptLanguage());
        return headers;
    }

    if (kind == BiliRequestKind::LiveFormPost)
        headers.emplace_back("Content-Type", "application/x-www-form-urlencoded; charset=UTF-8");
    headers.emplace_back("Accept", GetAccept());
    headers.emplace_back("Accept-Language", GetAcceptLanguage());
    if (kind == BiliRequestKind::Nav) {
        headers.emplace_back("Referer", GetHomePageReferer());
    } else if (kind == BiliRequestKind::SpaceInfo) {
        headers.emplace_back("Referer", GetSpacePageReferer());
    } else {
        headers.emplace_back("Referer", GetReferer(roomId));
        headers.emplace_back("Origin", GetOrigin());
    }
    headers.emplace_back("sec-ch-ua", GetSecChUa());
    headers.emplace_back("sec-ch-ua-mobile", GetSecChUaMobile());
    headers.emplace_back("sec-ch-ua-platform", GetSecChUaPlatform());
    headers.emplace_back("sec-fetch-dest", GetSecFetchDest());
    headers.emplace_back("sec-fetch-mode", GetSecFetchMode());
    headers.emplace_back("sec-fetch-site", GetSecFetchSite());
    headers.emplace_back("Cookie", GetCookie().ToCookieHeader());
    return headers;
}
