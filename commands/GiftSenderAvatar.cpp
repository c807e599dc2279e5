#include "GiftSenderAvatar.h"

#include "Base64.h"
#include "BiliRoomGiftInfoBase.h"
#include "DataBase.h"
#include "Logger.h"
#include "PictureFetchBackoff.h"
#include "PlatformRequest.h"
#include "Url.h"

namespace GiftSenderAvatar {
namespace {

// Avatar addresses being fetched or that just failed.
PictureFetchBackoff& Fetches()
{
    static PictureFetchBackoff fetches;
    return fetches;
}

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

}  // namespace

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
