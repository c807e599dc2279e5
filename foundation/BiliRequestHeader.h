#pragma once

// The browser-like header values every platform request carries (Edge on
// 64-bit Windows, opened on the live page) and the process-wide login cookie.

#include "BiliCookie.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <shared_mutex>
#include <string>
#include <utility>
#include <vector>

// The header sets of the platform's request kinds.
enum class BiliRequestKind {
    LiveApiRead,    // full browser set; Referer for the room asked about (0 for the gift catalogue)
    LiveFormPost,   // form Content-Type, then the full browser set; Referer for the configured room
    Nav,            // full browser set without Origin; Referer the home page
    SpaceInfo,      // full browser set without Origin; Referer the user space page
    Picture,        // image Accept and the Referer for room 0
    Plain,          // User-Agent alone (QR login steps, avatar image download)
    LiveWebSocket,  // User-Agent, Cookie, Origin, Accept-Language for the stream's upgrade
};

class BiliRequestHeader {
public:
    using HeaderList = std::vector<std::pair<std::string, std::string>>;

    static BiliRequestHeader& GetInstance();

    const std::string& GetUserAgent() const { return userAgent_; }
    std::string GetAccept() const { return "application/json, text/plain, */*"; }
    std::string GetAcceptLanguage() const { return "zh-CN,zh;q=0.9,en;q=0.8"; }
    // https and the live page's host, no trailing "/".
    std::string GetOrigin() const;
    // The live page origin, then "/" and the room id unless it is 0.
    std::string GetReferer(std::uint64_t roomId) const;
    // https and the platform's home page host / user space host.
    std::string GetHomePageReferer() const;
    std::string GetSpacePageReferer() const;
    std::string GetSecChUa() const { return R"("Not(A:Brand";v="99", "Microsoft Edge";v="133", "Chromium";v="133")"; }
    std::string GetSecChUaMobile() const { return "?0"; }
    std::string GetSecChUaPlatform() const { return R"("Windows")"; }
    std::string GetSecFetchDest() const { return "empty"; }
    std::string GetSecFetchMode() const { return "cors"; }
    std::string GetSecFetchSite() const { return "same-site"; }

    // A copy of the login cookie; replacing and reading exclude each other.
    BiliCookie GetCookie() const;
    // BiliCookie::FromJson on the held cookie.
    bool SetCookieFromJson(const nlohmann::json& json);
    // Fills the held cookie from the enciphered cookie file at `path`.
    bool LoadCookie(const std::string& path);

    // The headers of one request kind (Host aside), names as sent and in the
    // order they are set. `roomId` names the Referer's room where the kind has one.
    HeaderList Headers(BiliRequestKind kind, std::uint64_t roomId = 0) const;

    // Sets Headers(kind, roomId) on anything with SetHeaderByName (a request
    // session, an HttpRequest).
    template <typename Target>
    void Apply(Target& target, BiliRequestKind kind, std::uint64_t roomId = 0) const
    {
        for (const auto& [name, value] : Headers(kind, roomId)) target.SetHeaderByName(name, value);
    }

private:
    BiliRequestHeader() = default;

    const std::string userAgent_ =
        "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
        "Chrome/151.0.0.0 Safari/537.36 Edg/151.0.0.0";
    mutable std::shared_mutex cookieMutex_;
    BiliCookie cookie_;
};
