#include "LookupAnswer.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>

bool LookupAnswer::SaysNotFound(long long code)
{
    static constexpr std::array<long long, 3> kNotFound{1, 60004, -404};
    return std::find(kNotFound.begin(), kNotFound.end(), code) != kNotFound.end();
}

LookupAnswer LookupAnswer::Of(const std::optional<std::string>& body, bool taken)
{
    if (!body) return {};
    const auto reply = nlohmann::json::parse(*body, nullptr, /*allow_exceptions=*/false);
    // A proxy's page or a cut reply: not the platform's word.
    if (!reply.is_object() || !reply.contains("code") || !reply["code"].is_number_integer()) return {};
    const auto code = reply["code"].get<long long>();
    const auto data = reply.find("data");
    const bool saysLoggedOut = data != reply.end() && data->is_object() && data->contains("isLogin") &&
                               (*data)["isLogin"].is_boolean() && !(*data)["isLogin"].get<bool>();
    if (code == kNotLoggedInCode || (code == 0 && saysLoggedOut)) return {Kind::NotLoggedIn, kNotLoggedInCode, {}};
    if (code != 0) {
        std::string message;
        for (const char* name : {"message", "msg"}) {
            const auto text = reply.find(name);
            if (text != reply.end() && text->is_string() && !text->get<std::string>().empty()) {
                message = text->get<std::string>();
                break;
            }
        }
        // A code about the request (risk control, rate limits, an
        // overloaded server) says nothing of the thing asked for: asked again.
        return {SaysNotFound(code) ? Kind::Refused : Kind::NoAnswer, static_cast<int>(code), std::move(message)};
    }
    // Code 0 that its handling did not take (another account's answer, a
    // room reply without its owner): asked again.
    return taken ? LookupAnswer{Kind::Taken, 0, {}} : LookupAnswer{};
}
