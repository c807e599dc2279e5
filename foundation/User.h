#pragma once

// One person of the platform: a sender, an entering viewer, a guard, a rank
// entry, a profile or the robot's own account. A plain copyable value.

#include "TextBound.h"

#include <nlohmann/json_fwd.hpp>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

class User {
public:
    User();
    User(std::uint64_t uid, std::string uname, std::uint32_t guardLevel, std::uint32_t level, std::uint32_t fanCount,
         std::uint32_t guardCount, std::string face, std::uint32_t medalLevel);

    // Fills uid, uname, face (and roomId when present) from a user-info
    // object; false, with an ERROR and the record unchanged, when invalid.
    bool FromJson(const nlohmann::json& json);
    // A uid sent as a JSON floating-point number; nothing below 0 or from 2^64
    // on, where converting is undefined.
    static std::optional<std::uint64_t> UidFromDouble(double value);
    // A uid written as decimal text, the form in which uids cross into the
    // window and back: ASCII digits only (no sign, blank or exponent), at
    // most 2^64 - 1; nothing for any other text.
    static std::optional<std::uint64_t> UidFromText(std::string_view text);
    std::string ToString() const;
    // "总督", "提督", "舰长", or empty for 0 and for invalid levels.
    std::string GetGuardLevelName() const;
    bool IsGuard() const { return guardLevel_ != 0; }

    std::uint64_t GetUid() const { return uid_; }
    void SetUid(std::uint64_t value) { uid_ = value; }
    const std::string& GetUname() const { return uname_; }
    // Cut to TextBound::kMaxStoredText bytes.
    void SetUname(std::string_view value) { uname_ = TextBound::Stored(value); }
    const std::chrono::system_clock::time_point& GetTimestamp() const { return timestamp_; }
    std::uint32_t GetLevel() const { return level_; }
    void SetLevel(std::uint32_t value) { level_ = value; }
    std::uint32_t GetMedalLevel() const { return medalLevel_; }
    void SetMedalLevel(std::uint32_t value) { medalLevel_ = value; }
    std::uint32_t GetGuardLevel() const { return guardLevel_; }
    // 0 to 3; anything else is refused with an ERROR.
    void SetGuardLevel(std::uint32_t value);
    std::uint32_t GetFanCount() const { return fanCount_; }
    void SetFanCount(std::uint32_t value) { fanCount_ = value; }
    std::uint32_t GetGuardCount() const { return guardCount_; }
    void SetGuardCount(std::uint32_t value) { guardCount_ = value; }
    const std::string& GetFace() const { return face_; }
    void SetFace(const std::string& value) { face_ = value; }
    void SetFace(std::string_view value) { face_ = std::string(value); }
    std::uint32_t GetContribution() const { return contribution_; }
    void SetContribution(std::uint32_t value) { contribution_ = value; }
    std::uint64_t GetRoomId() const { return roomId_; }

private:
    std::uint64_t uid_ = 0;
    std::string uname_;
    std::chrono::system_clock::time_point timestamp_;
    std::uint32_t level_ = 0;
    std::uint32_t medalLevel_ = 0;
    std::uint32_t guardLevel_ = 0;
    std::uint32_t fanCount_ = 0;
    std::uint32_t guardCount_ = 0;
    std::string face_;
    std::uint32_t contribution_ = 0;
    std::uint64_t roomId_ = 0;
};
