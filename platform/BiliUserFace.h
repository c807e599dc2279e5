#pragma once

// A user's avatar: the profile's face address and the picture as Base64.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

class BiliUserFace {
public:
    static constexpr std::chrono::seconds kPictureWaitLimit{15};

    explicit BiliUserFace(std::uint64_t uid);

    // (face address as the profile gave it, picture Base64), or empty.
    std::optional<std::pair<std::string, std::string>> GetFaceBase64();

    static void SetPictureWaitLimit(std::chrono::milliseconds limit);

private:
    std::uint64_t uid_;
};
