#include "UinfoJson.h"

#include <algorithm>
#include <limits>

namespace UinfoJson {
namespace {

std::uint32_t Clamp32(std::uint64_t value)
{
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(value, std::numeric_limits<std::uint32_t>::max()));
}

}  // namespace

simdjson::error_code ReadName(const simdjson::dom::object& uinfo, User& user)
{
    std::string_view name;
    const auto error = uinfo["base"]["name"].get_string().get(name);
    if (!error) user.SetUname(name);
    return error;
}

void ReadLevels(const simdjson::dom::object& uinfo, User& user, bool withMedal)
{
    std::uint64_t value = 0;
    if (!uinfo["guard"]["level"].get_uint64().get(value)) user.SetGuardLevel(Clamp32(value));
    if (!uinfo["wealth"]["level"].get_uint64().get(value)) user.SetLevel(Clamp32(value));
    if (withMedal && !uinfo["medal"]["level"].get_uint64().get(value)) user.SetMedalLevel(Clamp32(value));
}

}  // namespace UinfoJson
