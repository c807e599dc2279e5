#include "BiliUserInfo.h"

#include "LogThrottle.h"
#include "Logger.h"
#include "OnceWithin.h"
#include "PlatformRequest.h"

#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <nlohmann/json.hpp>

#include <atomic>

namespace {

std::atomic<long long> gWaitMs{10000};

// One thread where the asynchronous lookups sign their requests: signing may
// refresh the mix key with a request of its own and wait for it.
boost::asio::thread_pool& SigningLane()
{
    static boost::asio::thread_pool lane(1);
    return lane;
}

}  // namespace

BiliUserInfo::BiliUserInfo(std::uint64_t uid)
    : requestUrl_(PlatformRequest::Api("/x/space/wbi/acc/info", {{"mid", std::to_string(uid)}}))
{
}

void BiliUserInfo::SetWaitLimit(std::chrono::milliseconds limit) { gWaitMs = limit.count(); }

std::optional<User> BiliUserInfo::GetUserInfoByUid()
{
    // Signing may refresh the mix key first (its own request and wait).
    const std::string target = requestUrl_.GetTargetWithWbiParamSafeQuery();
    const auto result =
        PlatformRequest::GetAndWait(requestUrl_, target, PlatformRequest::For(BiliRequestKind::SpaceInfo),
                                    std::chrono::milliseconds(gWaitMs.load()));
    if (result.timedOut) {
        LOG_THROTTLED(LogLevel::Error, "GetUserInfoByUid timed out after 10 seconds");
        return std::nullopt;
    }
    return OnUserInfoResponse(result.body);
}

void BiliUserInfo::LookUp(std::uint64_t uid, std::function<void(std::optional<User>)> done)
{
    auto once = OnceWithin<std::optional<User>>::Create(std::move(done));
    // The limit counts from here: a slow key refresh on the lane uses it up too.
    once->ExpireAfter(std::chrono::milliseconds(gWaitMs.load()), [] {
        LOG_THROTTLED(LogLevel::Error, "GetUserInfoByUid timed out after 10 seconds");
        return std::optional<User>();
    });
    boost::asio::post(SigningLane(), [uid, once] {
        try {
            const BiliUserInfo info(uid);
            const std::string target = info.requestUrl_.GetTargetWithWbiParamSafeQuery();
            PlatformRequest::Get(info.requestUrl_, target, PlatformRequest::For(BiliRequestKind::SpaceInfo),
                                 [once](std::optional<std::string> body) { once->Deliver(OnUserInfoResponse(body)); });
        } catch (const std::exception& e) {
            LOG_THROTTLED(LogLevel::Error, "Profile lookup of {} not sent: {}", uid, e.what());
            once->Deliver(std::nullopt);
        }
    });
}

std::optional<User> BiliUserInfo::OnUserInfoResponse(const std::optional<std::string>& body)
{
    if (!body) {
        LOG_THROTTLED(LogLevel::Error, "Failed to get response");
        return std::nullopt;
    }
    const auto reply = nlohmann::json::parse(*body, nullptr, /*allow_exceptions=*/false);
    if (reply.is_discarded()) {
        LOG_THROTTLED(LogLevel::Error, "User info reply is not JSON");
        return std::nullopt;
    }
    LOG_DEBUG("{}: {}", "userInfoJson.dump(-1)", reply.dump(-1));
    if (!reply.is_object() || !reply.contains("code") || !reply["code"].is_number_integer() ||
        reply["code"].get<long long>() != 0) {
        LOG_THROTTLED(LogLevel::Error, "Response code is not 0");
        return std::nullopt;
    }
    if (!reply.contains("data") || !reply["data"].is_object()) {
        LOG_THROTTLED(LogLevel::Error, "Response data is invalid");
        return std::nullopt;
    }
    User user;
    if (!user.FromJson(reply["data"])) {
        LOG_THROTTLED(LogLevel::Error, "Failed to load user info from json");
        return std::nullopt;
    }
    return user;
}
