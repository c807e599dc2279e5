#pragma once

// One person of the platform: a sender, an entering viewer, a guard, a rank
// entry, a profile or the robot's own account. A plain copyable value.

#include <nlohmann/json_fwd.hpp>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

class User {
public:
    User();
    User(std::uint64_t uid, std::string uname, std::uint32_t guardLevel, std::uint32_t level,
         std::uint32_t fanCount, std::uint32_t guardCount, std::string face, std::uint32_t medalLevel);

    // Fills uid, uname, face (and roomId when present) from a user-info
    // object; false, with an ERROR and the record unchanged, when invalid.
    bool FromJson(const nlohmann::json& json);
    // A uid sent as a JSON floating-point number; nothing below 0 or from 2^64
    // on, where converting is undefined.
    static std::optional<std::uint64_t> UidFromDouble(double value);
    std::string ToString() const;
    // "总督", "提督", "舰长", or empty for 0 and for invalid levels.
    std::string GetGuardLevelName() const;
    bool IsGuard() const { return guardLevel != 0; }

    std::uint64_t GetUid() const { return uid; }
    void SetUid(std::uint64_t value) { uid = value; }
    const std::string& GetUname() const { return uname; }
    void SetUname(const std::string& value) { uname = value; }
    void SetUname(const char* value) { uname = value; }
    void SetUname(std::string_view value) { uname = std::string(value); }
    const std::chrono::system_clock::time_point& GetTimestamp() const { return timestamp; }
    std::uint32_t GetLevel() const { return level; }
    void SetLevel(std::uint32_t value) { level = value; }
    std::uint32_t GetMedalLevel() const { return medalLevel; }
    void SetMedalLevel(std::uint32_t value) { medalLevel = value; }
    std::uint32_t GetGuardLevel() const { return guardLevel; }
    // 0 to 3; anything else is refused with an ERROR.
    void SetGuardLevel(std::uint32_t value);
    std::uint32_t GetFanCount() const { return fanCount; }
    void SetFanCount(std::uint32_t value) { fanCount = value; }
    std::uint32_t GetGuardCount() const { return guardCount; }
    void SetGuardCount(std::uint32_t value) { guardCount = value; }
    const std::string& GetFace() const { return face; }
    void SetFace(const std::string& value) { face = value; }
    void SetFace(std::string_view value) { face = std::string(value); }
    std::uint32_t GetContribution() const { return contribution; }
    void SetContribution(std::uint32_t value) { contribution = value; }
    std::uint64_t GetRoomId() const { return roomId; }

private:
    std::uint64_t uid = 0;
    std::string uname;
    std::chrono::system_clock::time_point timestamp;
    std::uint32_t level = 0;
    std::uint32_t medalLevel = 0;
    std::uint32_t guardLevel = 0;
    std::uint32_t fanCount = 0;
    std::uint32_t guardCount = 0;
    std::string face;
    std::uint32_t contribution = 0;
    std::uint64_t roomId = 0;
};
