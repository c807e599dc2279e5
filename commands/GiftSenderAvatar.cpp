#include "GiftSenderAvatar.h"

#include "Base64.h"
#include "BiliRoomGiftInfoBase.h"
#include "BiliUserInfo.h"
#include "DataBase.h"
#include "Logger.h"
#include "PictureFetchBackoff.h"
#include "PlatformRequest.h"
#include "SharedThreadPool.h"
#include "Url.h"

#include <boost/asio/post.hpp>

#include <atomic>

namespace GiftSenderAvatar {
namespace {

// Avatar addresses being fetched or that just failed.
PictureFetchBackoff& Fetches()
{
    static PictureFetchBackoff fetches;
    return fetches;
}

std::atomic<long long> gProfilePictureWaitMs{
    std::chrono::duration_cast<std::chrono::milliseconds>(kProfilePictureWaitLimit).count()};

// True when the avatar was stored.
bool OnAvatar(const User& sender, const std::string& faceUrl, const std::optional<std::string>& body)
{
    if (!body) {
        LOG_WARNING("Failed to get user avatar response");
        return false;
    }
    if (body->size() > BiliRoomGiftInfoBase::kMaxPictureBytes) {
        LOG_WARNING("Avatar of {} bytes is larger than {} bytes: {}", body->size(),
                    BiliRoomGiftInfoBase::kMaxPictureBytes, sender.ToString());
        return false;
    }
    std::string base64;
    try {
        base64 = Base64Encode(*body);
    } catch (const std::exception& e) {
        LOG_ERROR("{}: {}", "e.what()", e.what());
        return false;
    }
    if (!DataBase::GetInstance().UpsertSendGiftUser(sender, faceUrl, base64)) {
        LOG_ERROR("Failed to update send gift user data: {}", sender.ToString());
        return false;
    }
    return true;
}

// The avatar named by `sender`'s profile, stored with the sender as given
// (its name from the message). Blocks the calling pool thread up to the
// profile's wait limit and the picture's.
void StoreFromProfile(User sender)
{
    const auto profile = BiliUserInfo(sender.GetUid()).GetUserInfoByUid();
    if (!profile) {
        LOG_WARNING("No profile for the avatar of {}", sender.ToString());
        return;
    }
    sender.SetFace(profile->GetFace());
    Url url;
    if (sender.GetFace().empty() || !ParsePictureUrl(sender.GetFace(), url)) {
        LOG_WARNING("The profile names no usable avatar: {}", sender.ToString());
        return;
    }
    if (!Fetches().TryStart(sender.GetFace())) {
        LOG_DEBUG("Avatar being fetched or failed recently: {}", sender.GetFace());
        return;
    }
    const auto result =
        PlatformRequest::GetAndWait(url, url.GetTargetWithQuery(), PlatformRequest::For(BiliRequestKind::Picture),
                                    std::chrono::milliseconds(gProfilePictureWaitMs.load()));
    if (result.timedOut) LOG_WARNING("The avatar did not come in time: {}", sender.GetFace());
    Fetches().Finish(sender.GetFace(), !result.timedOut && OnAvatar(sender, sender.GetFace(), result.body));
}

}  // namespace

bool IsKnown(std::uint64_t uid) { return !DataBase::GetInstance().GetSendGiftUserFaceUrl(uid).empty(); }

void LookUpThen(const User& sender, std::function<void()> then)
{
    boost::asio::post(GetSharedThreadPool(), [sender, then = std::move(then)] {
        try {
            StoreFromProfile(sender);
        } catch (const std::exception& e) {
            LOG_ERROR("Avatar lookup failed: {}", e.what());
        }
        try {
            then();
        } catch (const std::exception& e) {
            LOG_ERROR("After the avatar lookup: {}", e.what());
        }
    });
}

void SetProfilePictureWaitLimit(std::chrono::milliseconds limit) { gProfilePictureWaitMs = limit.count(); }

bool ParsePictureUrl(const std::string& text, Url& url)
{
    const bool hasScheme = text.find("://") != std::string::npos;
    const std::string absolute = hasScheme ? text : (text.rfind("//", 0) == 0 ? "https:" : "https://") + text;
    if (!url.Parse(absolute)) return false;
    return url.GetScheme() == "http" || url.GetScheme() == "https";
}

bool Refresh(const User& sender)
{
    if (sender.GetFace().empty()) return true;
    if (DataBase::GetInstance().GetSendGiftUserFaceUrl(sender.GetUid()) == sender.GetFace()) {
        LOG_DEBUG("Send gift user face url not changed: {}", sender.ToString());
        return true;
    }
    Url url;
    if (!ParsePictureUrl(sender.GetFace(), url)) {
        LOG_ERROR("{} 解析失败", sender.GetFace());
        return false;
    }
    if (!Fetches().TryStart(sender.GetFace())) {
        LOG_DEBUG("Avatar being fetched or failed recently: {}", sender.GetFace());
        return true;
    }
    PlatformRequest::Get(url, url.GetTargetWithQuery(), PlatformRequest::For(BiliRequestKind::Picture),
                         [sender](std::optional<std::string> body) {
                             Fetches().Finish(sender.GetFace(), OnAvatar(sender, sender.GetFace(), body));
                         });
    return true;
}

}  // namespace GiftSenderAvatar
