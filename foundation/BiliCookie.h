#pragma once

// The platform login cookie, as the Cookie line of every platform request.

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <string>

struct BiliCookie {
    std::string buvid3;  // device id from the fingerprint service
    std::string buvid4;
    std::string SESSDATA;  // login session token
    std::string bili_jct;  // CSRF token ("csrf" / "csrf_token" of form posts)
    std::string sid;
    std::uint64_t DedeUserID = 0;  // the logged-in account's uid
    std::string DedeUserID__ckMd5;

    // Reads the seven names in field order, storing each at once; false at
    // the first one that is missing or not text (earlier fields keep their
    // new values) or when "DedeUserID" is no decimal number.
    bool FromJson(const nlohmann::json& json);
    std::string ToCookieHeader() const;

    const std::string& GetBuvid3() const { return buvid3; }
    const std::string& GetBiliJct() const { return bili_jct; }
    std::uint64_t GetDedeUserID() const { return DedeUserID; }
};
