#include "HttpClient.h"

#include "IoManager.h"
#include "LogThrottle.h"
#include "Logger.h"
#include "PoolWaitCheck.h"

#include <boost/beast/core/string.hpp>

#include <future>

namespace http = boost::beast::http;

namespace {

using TextSession = SessionBase<http::string_body, http::string_body>;

// The text session as it is; only the method is set from outside.
class DynamicSession : public TextSession {
public:
    using TextSession::TextSession;
    ~DynamicSession() override = default;

    void SetMethod(http::verb method) { request().method(method); }
    void SetBody(std::string body)
    {
        request().body() = std::move(body);
        request().prepare_payload();
    }
};

HttpResponse ToHttpResponse(const TextSession::Response& response)
{
    HttpResponse out;
    out.statusCode = static_cast<int>(response.result_int());
    out.status = http::int_to_status(response.result_int());
    out.reason = std::string(response.reason());
    for (const auto& field : response) out.headers[std::string(field.name_string())] = std::string(field.value());
    out.body = response.body();
    return out;
}

}  // namespace

void HttpRequest::SetHeader(http::field field, std::string value)
{
    const auto name = http::to_string(field);
    SetHeaderByName(std::string(name.data(), name.size()), std::move(value));
}

void HttpRequest::SetHeaderByName(std::string name, std::string value)
{
    for (auto& [existing, current] : headers) {
        if (boost::beast::iequals(existing, name)) {
            current = std::move(value);
            return;
        }
    }
    headers.emplace_back(std::move(name), std::move(value));
}

void HttpClient::SendAsync(HttpRequest request, Callback callback, CompletionThread thread)
{
    auto& io = IoManager::GetInstance();
    auto session = std::make_shared<DynamicSession>(io.GetIoContext(), io.GetSslContext(),
                                                    [callback = std::move(callback)](TextSession::Result result) {
                                                        if (!result) {
                                                            callback(std::nullopt);
                                                            return;
                                                        }
                                                        callback(ToHttpResponse(**result));
                                                    });
    session->SetMethod(request.method);
    if (!request.body.empty()) session->SetBody(std::move(request.body));
    for (const auto& [name, value] : request.headers) session->SetHeaderByName(name, value);
    session->SetMaxRedirects(request.maxRedirects);
    session->SetFollowRedirects(request.followRedirects);
    session->SetStageLimit(request.stageLimit);
    session->SetCompletionThread(thread);
    session->run(request.url.GetHost(), std::to_string(request.url.GetPort()), request.url.GetTargetWithQuery(),
                 static_cast<unsigned>(request.version));
}

std::optional<HttpResponse> HttpClient::Send(HttpRequest request, std::chrono::milliseconds limit,
                                             const std::source_location& caller)
{
    PoolWaitCheck::Check("HttpClient::Send", caller);
    auto& ioContext = IoManager::GetInstance().GetIoContext();
    const std::string where = request.url.ToString();
    if (ioContext.get_executor().running_in_this_thread()) {
        LOG_THROTTLED(LogLevel::Error, "A request to {} must not be waited for on the I/O thread", where);
        return std::nullopt;
    }
    auto promise = std::make_shared<std::promise<std::optional<HttpResponse>>>();
    auto future = promise->get_future();
    SendAsync(
        std::move(request),
        [promise](std::optional<HttpResponse> response) { promise->set_value(std::move(response)); },
        CompletionThread::IoThread);
    if (future.wait_for(limit) != std::future_status::ready) {
        LOG_THROTTLED(LogLevel::Error, "No answer from {} within {} ms", where, limit.count());
        return std::nullopt;
    }
    return future.get();
}
