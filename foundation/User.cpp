#include "User.h"

#include "Clock.h"
#include "LogThrottle.h"
#include "Logger.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <charconv>

User::User() : timestamp_(Clock::Get().Now()) {}

User::User(std::uint64_t uid, std::string uname, std::uint32_t guardLevel, std::uint32_t level, std::uint32_t fanCount,
           std::uint32_t guardCount, std::string face, std::uint32_t medalLevel)
    : uid_(uid),
      uname_(std::move(uname)),
      timestamp_(Clock::Get().Now()),
      level_(level),
      medalLevel_(medalLevel),
      guardLevel_(guardLevel),
      fanCount_(fanCount),
      guardCount_(guardCount),
      face_(std::move(face))
{
}

std::optional<std::uint64_t> User::UidFromDouble(double value)
{
    if (!(value >= 0.0 && value < 18446744073709551616.0)) return std::nullopt;  // [0, 2^64)
    return static_cast<std::uint64_t>(value);
}

std::optional<std::uint64_t> User::UidFromText(std::string_view text)
{
    std::uint64_t uid = 0;
    const char* const end = text.data() + text.size();
    // from_chars takes no blank and, for an unsigned type, no sign.
    const auto [stop, error] = std::from_chars(text.data(), end, uid);
    if (text.empty() || error != std::errc() || stop != end) return std::nullopt;
    return uid;
}

bool User::FromJson(const nlohmann::json& json)
{
    try {
        if (!json.is_object() || !json.contains("mid") || !json["mid"].is_number()) {
            LOG_THROTTLED(LogLevel::Error, "User JSON missing required field: mid");
            return false;
        }
        if (!json.contains("name") || !json["name"].is_string()) {
            LOG_THROTTLED(LogLevel::Error, "User JSON missing required field: name");
            return false;
        }
        if (!json.contains("face") || !json["face"].is_string()) {
            LOG_THROTTLED(LogLevel::Error, "User JSON missing required field: face");
            return false;
        }
        const auto& mid = json["mid"];
        std::uint64_t newUid = 0;
        if (mid.is_number_unsigned()) {
            newUid = mid.get<std::uint64_t>();
        } else if (mid.is_number_integer()) {
            newUid = static_cast<std::uint64_t>(mid.get<std::int64_t>());
        } else {
            const double value = mid.get<double>();
            const auto fits = UidFromDouble(value);
            if (!fits) {
                LOG_THROTTLED(LogLevel::Error, "User JSON field mid is out of range: {}", value);
                return false;
            }
            newUid = *fits;
        }
        std::string newName = json["name"].get<std::string>();
        std::string newFace = json["face"].get<std::string>();
        uid_ = newUid;
        uname_ = std::move(newName);
        face_ = std::move(newFace);

        const auto room = json.find("live_room");
        if (room != json.end() && room->is_object()) {
            const auto id = room->find("roomid");
            if (id != room->end() && id->is_number_unsigned())
                roomId_ = id->get<std::uint64_t>();
            else if (id != room->end() && id->is_number_integer())
                roomId_ = static_cast<std::uint64_t>(id->get<std::int64_t>());
        }
        return true;
    } catch (const nlohmann::json::exception& e) {
        LOG_THROTTLED(LogLevel::Error, "JSON parse error: {}", e.what());
    } catch (const std::exception& e) {
        LOG_THROTTLED(LogLevel::Error, "Exception: {}", e.what());
    }
    return false;
}

std::string User::ToString() const
{
    return fmt::format("uid: {}, uname: {}, guardLevel: {}, medalLevel: {}, level: {}, fanCount: {}, guardCount: {}",
                       uid_, uname_, guardLevel_, medalLevel_, level_, fanCount_, guardCount_);
}

std::string User::GetGuardLevelName() const
{
    switch (guardLevel_) {
    case 0: return {};
    case 1: return "总督";
    case 2: return "提督";
    case 3: return "舰长";
    default: LOG_THROTTLED(LogLevel::Error, "{}: {}", "this->guardLevel", guardLevel_); return {};
    }
}

void User::SetGuardLevel(std::uint32_t value)
{
    if (value > 3) {
        LOG_THROTTLED(LogLevel::Error, "Invalid guard level: {}", value);
        return;
    }
    guardLevel_ = value;
}
