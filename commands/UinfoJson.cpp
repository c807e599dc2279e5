#include "UinfoJson.h"

#include "GiftValues.h"
#include "LogThrottle.h"
#include "Logger.h"
#include "SimdjsonErrorName.h"

using GiftValues::ToUint32;

namespace UinfoJson {

bool Read(const simdjson::dom::object& uidHolder, const simdjson::dom::object& uinfo, User& user, bool withMedal)
{
    std::uint64_t uid = 0;
    if (const auto error = uidHolder["uid"].get_uint64().get(uid)) {
        LOG_THROTTLED(LogLevel::Error, "Failed to parse userId: {}", error);
        return false;
    }
    user.SetUid(uid);
    std::string_view name;
    if (const auto error = uinfo["base"]["name"].get_string().get(name)) {
        LOG_THROTTLED(LogLevel::Error, "Failed to parse userName: {}", error);
        return false;
    }
    user.SetUname(name);

    std::uint64_t value = 0;
    if (!uinfo["guard"]["level"].get_uint64().get(value)) user.SetGuardLevel(ToUint32(value));
    if (!uinfo["wealth"]["level"].get_uint64().get(value)) user.SetLevel(ToUint32(value));
    if (withMedal && !uinfo["medal"]["level"].get_uint64().get(value)) user.SetMedalLevel(ToUint32(value));
    return true;
}

}  // namespace UinfoJson
