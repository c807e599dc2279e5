#include "PlatformRequest.h"

#include "BilibiliConfig.h"
#include "Endpoints.h"
#include "GetSession.h"
#include "IoManager.h"
#include "LogThrottle.h"
#include "Logger.h"
#include "PoolWaitCheck.h"

namespace http = boost::beast::http;
using TextGet = GetSession<http::string_body, http::string_body>;

namespace PlatformRequest {
namespace {

std::shared_ptr<TextGet> MakeSession(const Headers& headers, TextGet::Completion completion)
{
    auto& io = IoManager::GetInstance();
    auto session = TextGet::Create(io.GetIoContext(), io.GetSslContext(), std::move(completion));
    for (const auto& [name, value] : headers) session->SetHeaderByName(name, value);
    return session;
}

std::optional<std::string> BodyOf(const TextGet::Result& result)
{
    if (!result) return std::nullopt;
    return std::move((*result)->body());
}

}  // namespace

void GetWithHeaders(const Url& url, const std::string& target, const Headers& headers,
                    std::function<void(std::optional<Reply>)> onReply)
{
    auto session = MakeSession(headers, [path = url.GetTarget(), onReply = std::move(onReply)](TextGet::Result result) {
        try {
            if (!result) return onReply(std::nullopt);
            Reply reply;
            for (const auto& field : **result)
                if (field.name() == http::field::set_cookie) reply.setCookies.emplace_back(field.value());
            reply.body = std::move((*result)->body());
            onReply(std::move(reply));
        } catch (const std::exception& e) {
            LOG_THROTTLED(LogLevel::Error, "Handling the platform's answer to {} failed: {}", path, e.what());
        }
    });
    session->run(url.GetHost(), std::to_string(url.GetPort()), target, 11);
}

void Get(const Url& url, const std::string& target, const Headers& headers, BodyHandler onBody)
{
    auto session = MakeSession(headers, [path = url.GetTarget(), onBody = std::move(onBody)](TextGet::Result result) {
        try {
            onBody(BodyOf(result));
        } catch (const std::exception& e) {
            LOG_THROTTLED(LogLevel::Error, "Handling the platform's answer to {} failed: {}", path, e.what());
        }
    });
    session->run(url.GetHost(), std::to_string(url.GetPort()), target, 11);
}

std::future<bool> GetHandled(const Url& url, const std::string& target, const Headers& headers,
                             std::function<bool(const std::optional<std::string>& body)> handle)
{
    auto promise = std::make_shared<std::promise<bool>>();
    auto future = promise->get_future();
    Get(url, target, headers,
        [promise, path = url.GetTarget(), handle = std::move(handle)](std::optional<std::string> body) {
            bool handled = false;
            try {
                handled = handle(body);
            } catch (const std::exception& e) {
                LOG_THROTTLED(LogLevel::Error, "Handling the platform's answer to {} failed: {}", path, e.what());
            }
            promise->set_value(handled);
        });
    return future;
}

WaitResult GetAndWait(const Url& url, const std::string& target, const Headers& headers,
                      std::chrono::milliseconds limit, const std::source_location& caller)
{
    PoolWaitCheck::Check("PlatformRequest::GetAndWait", caller);
    auto promise = std::make_shared<std::promise<std::optional<std::string>>>();
    auto future = promise->get_future();
    auto session = MakeSession(headers, [promise](TextGet::Result result) { promise->set_value(BodyOf(result)); });
    session->SetCompletionThread(CompletionThread::IoThread);
    session->run(url.GetHost(), std::to_string(url.GetPort()), target, 11);
    if (future.wait_for(limit) != std::future_status::ready) return {std::nullopt, true};
    return {future.get(), false};
}

Headers For(BiliRequestKind kind, std::uint64_t roomId)
{
    return BiliRequestHeader::GetInstance().Headers(kind, roomId);
}

Url LiveApi(const std::string& path, const Url::ParamList& params)
{
    return Url(BilibiliConfig::LiveApiHost(), BilibiliConfig::LiveApiPort(), path, params);
}

Url Api(const std::string& path, const Url::ParamList& params)
{
    return Url(BilibiliConfig::ApiHost(), BilibiliConfig::ApiPort(), path, params);
}

Url Passport(const std::string& path, const Url::ParamList& params)
{
    const auto host = Endpoints::Get().Text("biliPassportHost", "passport.bilibili.com");
    const auto port = Endpoints::Get().Port("biliPassportPort", 443);
    return Url(host, port, path, params);
}

}  // namespace PlatformRequest
