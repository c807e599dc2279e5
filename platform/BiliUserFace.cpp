#include "BiliUserFace.h"

#include "Base64.h"
#include "BiliRoomGiftInfoBase.h"
#include "BiliUserInfo.h"
#include "LogThrottle.h"
#include "Logger.h"
#include "PlatformRequest.h"

#include <atomic>

namespace {
std::atomic<long long> gPictureWaitMs{15000};
}

BiliUserFace::BiliUserFace(std::uint64_t uid) : uid_(uid) {}

void BiliUserFace::SetPictureWaitLimit(std::chrono::milliseconds limit) { gPictureWaitMs = limit.count(); }

std::optional<std::pair<std::string, std::string>> BiliUserFace::GetFaceBase64()
{
    const auto user = BiliUserInfo(uid_).GetUserInfoByUid();
    if (!user) {
        LOG_THROTTLED(LogLevel::Error, "Failed to get user info");
        return std::nullopt;
    }
    const std::string face = user->GetFace();
    if (face.empty()) {
        LOG_THROTTLED(LogLevel::Error, "Face URL is empty");
        return std::nullopt;
    }
    Url url;
    // Addresses come from outside: only web addresses are fetched.
    if (!url.Parse(face) || (url.GetScheme() != "http" && url.GetScheme() != "https")) {
        LOG_THROTTLED(LogLevel::Error, "Failed to parse face URL");
        return std::nullopt;
    }
    const auto result =
        PlatformRequest::GetAndWait(url, url.GetTargetWithQuery(), PlatformRequest::For(BiliRequestKind::Plain),
                                    std::chrono::milliseconds(gPictureWaitMs.load()));
    if (result.timedOut) {
        LOG_THROTTLED(LogLevel::Error, "GetFaceBase64 timed out after 15 seconds");
        return std::nullopt;
    }
    if (!result.body) LOG_THROTTLED(LogLevel::Error, "Failed to get face image response");
    if (!result.body || result.body->empty() || result.body->size() > BiliRoomGiftInfoBase::kMaxPictureBytes) {
        LOG_THROTTLED(LogLevel::Error, "Failed to get face image data");
        return std::nullopt;
    }
    try {
        return std::make_pair(face, Base64Encode(*result.body));
    } catch (const std::exception& e) {
        LOG_THROTTLED(LogLevel::Error, "Exception during Base64 encoding: {}", e.what());
        return std::nullopt;
    }
}
