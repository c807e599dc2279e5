#include "BiliUserInfo.h"

#include "LogThrottle.h"
#include "Logger.h"
#include "OnceWithin.h"
#include "PlatformRequest.h"
#include "PoolWaitCheck.h"
#include "WbiSign.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <future>

namespace {

std::atomic<long long> gWaitMs{10000};

Url ProfileUrl(std::uint64_t uid)
{
    return PlatformRequest::Api("/x/space/wbi/acc/info", {{"mid", std::to_string(uid)}});
}

void LogTimeOut() { LOG_THROTTLED(LogLevel::Error, "GetUserInfoByUid timed out after 10 seconds"); }

}  // namespace

BiliUserInfo::BiliUserInfo(std::uint64_t uid) : uid_(uid) {}

void BiliUserInfo::SetWaitLimit(std::chrono::milliseconds limit) { gWaitMs = limit.count(); }

std::optional<User> BiliUserInfo::GetUserInfoByUid(std::source_location caller)
{
    PoolWaitCheck::Check("BiliUserInfo::GetUserInfoByUid", caller);
    auto profile = std::make_shared<std::promise<std::optional<User>>>();
    auto future = profile->get_future();
    auto answer = Answer::Create([profile](std::optional<User> user) { profile->set_value(std::move(user)); });
    Ask(uid_, answer);
    // Whichever comes first: the answer, or the limit (a late answer is dropped).
    if (future.wait_for(std::chrono::milliseconds(gWaitMs.load())) != std::future_status::ready &&
        answer->Deliver(std::nullopt))
        LogTimeOut();
    return future.get();
}

void BiliUserInfo::LookUp(std::uint64_t uid, std::function<void(std::optional<User>)> done)
{
    auto answer = Answer::Create(std::move(done));
    answer->ExpireAfter(std::chrono::milliseconds(gWaitMs.load()), [] {
        LogTimeOut();
        return std::optional<User>();
    });
    Ask(uid, std::move(answer));
}

void BiliUserInfo::Ask(std::uint64_t uid, std::shared_ptr<Answer> answer)
{
    WithWbiMixKey([uid, answer](const std::string& mixKey) { Send(uid, answer, mixKey, false); });
}

void BiliUserInfo::Send(std::uint64_t uid, std::shared_ptr<Answer> answer, const std::string& mixKey, bool signedAgain)
{
    if (answer->Done()) return;  // the limit passed while the key was refreshed
    try {
        const Url url = ProfileUrl(uid);
        PlatformRequest::Get(url, url.GetTargetWithWbiParamSafeQuery(mixKey),
                             PlatformRequest::For(BiliRequestKind::SpaceInfo),
                             [uid, answer, mixKey, signedAgain](std::optional<std::string> body) {
                                 // Refused for its key (the platform changed its keys): once,
                                 // signed again with the one the account gives now.
                                 if (body && !signedAgain && RefusesWbiKey(*body)) {
                                     WithRenewedWbiMixKey(mixKey, [uid, answer, body](std::optional<std::string> key) {
                                         if (key) return Send(uid, answer, *key, true);
                                         answer->Deliver(OnUserInfoResponse(body));
                                     });
                                     return;
                                 }
                                 answer->Deliver(OnUserInfoResponse(body));
                             });
    } catch (const std::exception& e) {
        LOG_THROTTLED(LogLevel::Error, "Profile lookup of {} not sent: {}", uid, e.what());
        answer->Deliver(std::nullopt);
    }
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
