#include "BiliCookie.h"

#include "Logger.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <cctype>
#include <stdexcept>

namespace {

// The standard unsigned conversion: leading white space skipped, digits up
// to the first non-digit, an error for no digit or a value beyond 64 bits.
std::uint64_t ParseUid(const std::string& text)
{
    std::size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    if (i == text.size() || !std::isdigit(static_cast<unsigned char>(text[i])))
        throw std::invalid_argument("DedeUserID is not a number");
    return std::stoull(text.substr(i));
}

}  // namespace

bool BiliCookie::FromJson(const nlohmann::json& json)
{
    try {
        const auto text = [&json](const char* key, std::string& field) {
            if (!json.is_object()) return false;
            const auto it = json.find(key);
            if (it == json.end() || !it->is_string()) return false;
            field = it->get<std::string>();
            return true;
        };
        if (!text("buvid3", buvid3) || !text("buvid4", buvid4) || !text("SESSDATA", SESSDATA) ||
            !text("bili_jct", bili_jct) || !text("sid", sid)) {
            return false;
        }
        std::string uid;
        if (!text("DedeUserID", uid)) return false;
        DedeUserID = ParseUid(uid);
        return text("DedeUserID__ckMd5", DedeUserID__ckMd5);
    } catch (const std::exception& e) {
        LOG_ERROR("Failed to load BiliCookie: {}", e.what());
        return false;
    }
}

std::string BiliCookie::ToCookieHeader() const
{
    return fmt::format("SESSDATA={}; buvid3={}; buvid4={}; bili_jct={}; sid={}; DedeUserID={}; DedeUserID__ckMd5={}",
                       SESSDATA, buvid3, buvid4, bili_jct, sid, DedeUserID, DedeUserID__ckMd5);
}
