#include "GiftSenderAvatar.h"

#include "AvatarLookups.h"
#include "Base64.h"
#include "BiliRoomGiftInfoBase.h"
#include "BiliUserInfo.h"
#include "DataBase.h"
#include "LogThrottle.h"
#include "Logger.h"
#include "OnceWithin.h"
#include "PictureFetchBackoff.h"
#include "PlatformRequest.h"
#include "Url.h"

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
        LOG_THROTTLED(LogLevel::Warning, "Failed to get user avatar response");
        return false;
    }
    if (body->size() > BiliRoomGiftInfoBase::kMaxPictureBytes) {
        LOG_THROTTLED(LogLevel::Warning, "Avatar of {} bytes is larger than {} bytes: {}", body->size(),
                      BiliRoomGiftInfoBase::kMaxPictureBytes, sender.ToString());
        return false;
    }
    std::string base64;
    try {
        base64 = Base64Encode(*body);
    } catch (const std::exception& e) {
        LOG_THROTTLED(LogLevel::Error, "The avatar of {} could not be encoded: {}", sender.ToString(), e.what());
        return false;
    }
    if (!DataBase::GetInstance().UpsertSendGiftUser(sender, faceUrl, base64)) {
        LOG_THROTTLED(LogLevel::Error, "Failed to update send gift user data: {}", sender.ToString());
        return false;
    }
    return true;
}

// Fetches the avatar `sender` names and stores it with the sender as given
// (its name from the message); `done` runs once with whether it was stored,
// at the latest after the picture's wait limit. Never waits.
void FetchAvatar(const User& sender, std::function<void(bool stored)> done)
{
    const std::string face = sender.GetFace();
    if (face.empty()) {
        LOG_THROTTLED(LogLevel::Warning, "No avatar address: {}", sender.ToString());
        return done(false);
    }
    Url url;
    if (!ParsePictureUrl(face, url)) {
        LOG_THROTTLED(LogLevel::Error, "{} 解析失败", face);
        return done(false);
    }
    if (Fetches().RecentlyFailed(face)) {
        LOG_DEBUG("Avatar failed recently: {}", face);
        return done(false);
    }
    // Another sender may share the address (the platform's default avatar):
    // this sender's row needs its own download all the same.
    const bool claimed = Fetches().TryStart(face);
    auto once = OnceWithin<std::optional<std::string>>::Create(
        [sender, face, claimed, done = std::move(done)](std::optional<std::string> body) {
            const bool stored = OnAvatar(sender, face, body);
            if (claimed) Fetches().Finish(face, stored);
            done(stored);
        });
    once->ExpireAfter(std::chrono::milliseconds(gProfilePictureWaitMs.load()), [face] {
        LOG_THROTTLED(LogLevel::Warning, "The avatar did not come in time: {}", face);
        return std::optional<std::string>();
    });
    PlatformRequest::Get(url, url.GetTargetWithQuery(), PlatformRequest::For(BiliRequestKind::Picture),
                         [once](std::optional<std::string> body) { once->Deliver(std::move(body)); });
}

// One lookup: the avatar the message names, else the one the sender's
// profile names.
void LookUpAvatar(const User& sender, std::function<void(bool stored)> done)
{
    if (!sender.GetFace().empty()) return FetchAvatar(sender, std::move(done));
    BiliUserInfo::LookUp(sender.GetUid(),
                         [sender = User(sender), done = std::move(done)](std::optional<User> profile) mutable {
                             if (!profile) {
                                 LOG_THROTTLED(LogLevel::Warning, "No profile for the avatar of {}", sender.ToString());
                                 return done(false);
                             }
                             sender.SetFace(profile->GetFace());
                             FetchAvatar(sender, std::move(done));
                         });
}

AvatarLookups& Lookups()
{
    static const auto lookups = AvatarLookups::Create(&LookUpAvatar, {.cardWait = kCardWaitLimit});
    return *lookups;
}

}  // namespace

bool IsKnown(std::uint64_t uid) { return !DataBase::GetInstance().GetSendGiftUserFaceUrl(uid).empty(); }

void LookUpThen(const User& sender, std::function<void()> then) { Lookups().ShowAfterLookup(sender, std::move(then)); }

std::size_t LookupsUnderWay() { return Lookups().RunningLookups() + Lookups().QueuedLookups(); }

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
        LOG_THROTTLED(LogLevel::Error, "{} 解析失败", sender.GetFace());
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
