#include "SessionBase.h"

#include "LogThrottle.h"
#include "Logger.h"
#include "PoolWaitCheck.h"
#include "SharedThreadPool.h"
#include "TlsClientContext.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>

#include <algorithm>
#include <cctype>
#include <future>
#include <limits>

namespace beast = boost::beast;
namespace http = boost::beast::http;
namespace net = boost::asio;

namespace {

std::atomic<long long> defaultStageLimitMs{30000};

// How long a TLS shutdown may wait for the peer's close_notify.
constexpr std::chrono::milliseconds kShutdownBound{1000};

// "80" is plain HTTP; otherwise the leading decimal number (white space
// before it and anything after it tolerated), 443 when there is none.
std::int32_t ParsePort(const std::string& port)
{
    if (port == "80") return 80;
    std::size_t i = 0;
    while (i < port.size() && std::isspace(static_cast<unsigned char>(port[i]))) ++i;
    long long value = 0;
    std::size_t digits = 0;
    for (; i < port.size() && std::isdigit(static_cast<unsigned char>(port[i])); ++i, ++digits) {
        value = value * 10 + (port[i] - '0');
        if (value > std::numeric_limits<std::int32_t>::max()) return 443;
    }
    return digits == 0 ? 443 : static_cast<std::int32_t>(value);
}

// A request target (or an address) as log lines show it: the values of query
// parameters that are credentials, such as the QR login key, become "***".
std::string LoggedTarget(std::string_view target)
{
    static constexpr std::string_view kSecretParameters[] = {"qrcode_key"};
    const auto query = target.find('?');
    if (query == std::string_view::npos) return std::string(target);
    std::string logged(target.substr(0, query + 1));
    std::string_view rest = target.substr(query + 1);
    for (bool first = true;; first = false) {
        const auto end = rest.find('&');
        const std::string_view item = rest.substr(0, end);
        const auto equals = item.find('=');
        const std::string_view name = item.substr(0, equals);
        const bool secret =
            equals != std::string_view::npos &&
            std::find(std::begin(kSecretParameters), std::end(kSecretParameters), name) != std::end(kSecretParameters);
        if (!first) logged += '&';
        logged += secret ? std::string(name) + "=***" : std::string(item);
        if (end == std::string_view::npos) break;
        rest = rest.substr(end + 1);
    }
    return logged;
}

// TLS unless the scheme says "http" or the port is 80 without an https scheme.
bool NeedsTls(const Url& url)
{
    if (url.GetScheme() == "https") return true;
    return !(url.GetScheme() == "http" || url.GetPort() == 80);
}

}  // namespace

std::chrono::milliseconds GetDefaultHttpStageLimit() { return std::chrono::milliseconds(defaultStageLimitMs.load()); }

void SetDefaultHttpStageLimit(std::chrono::milliseconds limit) { defaultStageLimitMs = limit.count(); }

template <class RequestBody, class ResponseBody>
SessionBase<RequestBody, ResponseBody>::SessionBase(net::io_context& ioContext, net::ssl::context& sslContext,
                                                    Completion completion)
    : ioContext_(ioContext),
      sslContext_(sslContext),
      resolver_(ioContext),
      resolveLimit_(ioContext),
      completion_(std::move(completion))
{
    request_.version(11);
}

template <class RequestBody, class ResponseBody>
SessionBase<RequestBody, ResponseBody>::~SessionBase() = default;

template <class RequestBody, class ResponseBody>
void SessionBase<RequestBody, ResponseBody>::SetHeader(http::field field, std::string_view value)
{
    request_.set(field, beast::string_view(value.data(), value.size()));
}

template <class RequestBody, class ResponseBody>
void SessionBase<RequestBody, ResponseBody>::SetHeaderByName(std::string_view name, std::string_view value)
{
    request_.set(beast::string_view(name.data(), name.size()), beast::string_view(value.data(), value.size()));
}

template <class RequestBody, class ResponseBody>
std::chrono::milliseconds SessionBase<RequestBody, ResponseBody>::StageLimit() const
{
    return stageLimit_.count() > 0 ? stageLimit_ : GetDefaultHttpStageLimit();
}

template <class RequestBody, class ResponseBody>
beast::tcp_stream& SessionBase<RequestBody, ResponseBody>::Lowest()
{
    return tlsStream_ ? tlsStream_->next_layer() : *plainStream_;
}

template <class RequestBody, class ResponseBody>
std::string SessionBase<RequestBody, ResponseBody>::HostField() const
{
    return std::string(request_[http::field::host]);
}

template <class RequestBody, class ResponseBody>
void SessionBase<RequestBody, ResponseBody>::PutHostFirst(const std::string& host)
{
    // Browsers send Host first and the other fields in the order they were
    // set; the fields keep their order when they are taken out and put back.
    std::vector<std::pair<std::string, std::string>> others;
    for (const auto& field : request_) {
        if (field.name() != http::field::host)
            others.emplace_back(std::string(field.name_string()), std::string(field.value()));
    }
    while (request_.begin() != request_.end()) request_.erase(request_.begin());
    request_.set(http::field::host, host);
    for (const auto& [name, value] : others) request_.insert(name, value);
}

template <class RequestBody, class ResponseBody>
template <class Step>
void SessionBase<RequestBody, ResponseBody>::Guarded(Step&& step)
{
    try {
        step();
    } catch (const std::exception& e) {
        LOG_THROTTLED(LogLevel::Error, "HTTP session for {} failed: {}", url_.GetHost(), e.what());
        close();
        deliver_result(std::nullopt);
    } catch (...) {
        LOG_THROTTLED(LogLevel::Error, "HTTP session for {} failed with an unknown exception", url_.GetHost());
        close();
        deliver_result(std::nullopt);
    }
}

template <class RequestBody, class ResponseBody>
void SessionBase<RequestBody, ResponseBody>::run(const std::string& host, const std::string& port,
                                                 const std::string& target, unsigned version)
{
    if (host.empty()) {
        LOG_THROTTLED(LogLevel::Error, "Empty host parameter");
        deliver_result(std::nullopt);
        return;
    }
    if (port.empty()) {
        LOG_THROTTLED(LogLevel::Error, "Empty port parameter");
        deliver_result(std::nullopt);
        return;
    }
    if (version != 10 && version != 11) {
        LOG_THROTTLED(LogLevel::Error, "Unsupported HTTP version: {}", version);
        deliver_result(std::nullopt);
        return;
    }

    url_ = Url(host, ParsePort(port), target);
    redirectCount_ = 0;
    response_ = std::make_shared<Response>();

    request_.version(version);
    request_.target(target);
    PutHostFirst(host);
    if (request_.find(http::field::user_agent) == request_.end()) request_.set(http::field::user_agent, "Corvalen");
    request_.prepare_payload();

    // From here on every step runs on the I/O thread.
    net::post(ioContext_, [self = this->shared_from_this()] { self->Guarded([&] { self->start_request(); }); });
}

template <class RequestBody, class ResponseBody>
auto SessionBase<RequestBody, ResponseBody>::RunAndWait(const std::string& host, const std::string& port,
                                                        const std::string& target, unsigned version,
                                                        std::chrono::milliseconds limit,
                                                        const std::source_location& caller) -> Result
{
    PoolWaitCheck::Check("SessionBase::RunAndWait", caller);
    if (ioContext_.get_executor().running_in_this_thread()) {
        LOG_THROTTLED(LogLevel::Error, "A request to {}{} must not be waited for on the I/O thread", host,
                      LoggedTarget(target));
        return std::nullopt;
    }
    auto promise = std::make_shared<std::promise<Result>>();
    auto future = promise->get_future();
    completion_ = [promise](Result result) { promise->set_value(std::move(result)); };
    completionThread_ = CompletionThread::IoThread;
    run(host, port, target, version);
    if (future.wait_for(limit) != std::future_status::ready) {
        LOG_THROTTLED(LogLevel::Error, "No answer from {}{} within {} ms", host, LoggedTarget(target), limit.count());
        return std::nullopt;
    }
    return future.get();
}

template <class RequestBody, class ResponseBody>
void SessionBase<RequestBody, ResponseBody>::start_request()
{
    useTls_ = NeedsTls(url_);
    close();
    handshakeDone_ = false;
    // TCP first; the TLS layer (an OpenSSL session and its buffers) is built
    // around the connected socket only, so a refused connection costs none.
    plainStream_ = std::make_unique<beast::tcp_stream>(ioContext_);
    resolveLimit_.expires_after(StageLimit());
    resolveLimit_.async_wait([self = this->shared_from_this()](beast::error_code ec) {
        if (ec) return;  // the name was resolved in time
        LOG_THROTTLED(LogLevel::Error, "Resolve error for {}: no answer within {} ms", self->url_.GetHost(),
                      self->StageLimit().count());
        self->resolver_.cancel();
        self->close();  // an answer that came meanwhile may have started a connect
        self->deliver_result(std::nullopt);
    });
    resolver_.async_resolve(
        url_.GetHost(), std::to_string(url_.GetPort()),
        [self = this->shared_from_this()](beast::error_code ec, net::ip::tcp::resolver::results_type results) {
            self->Guarded([&] { self->on_resolve(ec, std::move(results)); });
        });
}

template <class RequestBody, class ResponseBody>
void SessionBase<RequestBody, ResponseBody>::on_resolve(beast::error_code ec,
                                                        net::ip::tcp::resolver::results_type results)
{
    resolveLimit_.cancel();
    if (completed_) return;  // given up at the lookup's limit
    if (ec) {
        LOG_THROTTLED(LogLevel::Error, "Resolve error for {}: {}", url_.GetHost(), ec.message());
        deliver_result(std::nullopt);
        return;
    }
    LOG_DEBUG("{}/{} Resolved host: {} port: {}", HostField(), LoggedTarget(std::string(request_.target())),
              url_.GetHost(), url_.GetPort());
    Lowest().expires_after(StageLimit());
    Lowest().async_connect(results,
                           [self = this->shared_from_this()](beast::error_code ec, net::ip::tcp::endpoint endpoint) {
                               self->Guarded([&] { self->on_connect(ec, endpoint); });
                           });
}

template <class RequestBody, class ResponseBody>
void SessionBase<RequestBody, ResponseBody>::on_connect(beast::error_code ec, net::ip::tcp::endpoint endpoint)
{
    if (ec) {
        LOG_THROTTLED(LogLevel::Error, "Connect error to {}: {}", url_.GetHost(), ec.message());
        close();
        deliver_result(std::nullopt);
        return;
    }
    const std::string target = LoggedTarget(std::string(request_.target()));
    if (!useTls_) {
        LOG_DEBUG("{}/{} Connected via Plain TCP to: {}:{}", HostField(), target, endpoint.address().to_string(),
                  endpoint.port());
        do_write();
        return;
    }
    LOG_DEBUG("{}/{} Connected via SSL to: {}:{}", HostField(), target, endpoint.address().to_string(),
              endpoint.port());
    tlsStream_ = std::make_shared<TlsStream>(std::move(*plainStream_), sslContext_);
    plainStream_.reset();
    // The peer's chain and host name are always verified; SNI is set too.
    beast::error_code sniError;
    if (!Tls::PrepareStream(*tlsStream_, url_.GetHost(), sniError))
        LOG_THROTTLED(LogLevel::Warning, "Failed to set SNI hostname: {}", sniError.message());
    Lowest().expires_after(StageLimit());
    tlsStream_->async_handshake(net::ssl::stream_base::client, [self = this->shared_from_this()](beast::error_code ec) {
        self->Guarded([&] { self->on_handshake(ec); });
    });
}

template <class RequestBody, class ResponseBody>
void SessionBase<RequestBody, ResponseBody>::on_handshake(beast::error_code ec)
{
    if (ec) {
        LOG_THROTTLED(LogLevel::Error, "SSL Handshake error for {}: {}", url_.GetHost(), ec.message());
        close();
        deliver_result(std::nullopt);
        return;
    }
    handshakeDone_ = true;
    LOG_DEBUG("{}/{} SSL Handshake successful", HostField(), LoggedTarget(std::string(request_.target())));
    do_write();
}

template <class RequestBody, class ResponseBody>
void SessionBase<RequestBody, ResponseBody>::do_write()
{
    Lowest().expires_after(StageLimit());
    auto handler = [self = this->shared_from_this()](beast::error_code ec, std::size_t bytes) {
        self->Guarded([&] { self->on_write(ec, bytes); });
    };
    if (tlsStream_) {
        http::async_write(*tlsStream_, request_, std::move(handler));
    } else {
        http::async_write(*plainStream_, request_, std::move(handler));
    }
}

template <class RequestBody, class ResponseBody>
void SessionBase<RequestBody, ResponseBody>::on_write(beast::error_code ec, std::size_t)
{
    if (ec) {
        LOG_THROTTLED(LogLevel::Error, "Write error: {}", ec.message());
        close();
        deliver_result(std::nullopt);
        return;
    }
    LOG_DEBUG("{}/{} Request sent", HostField(), LoggedTarget(std::string(request_.target())));
    Lowest().expires_after(StageLimit());
    auto handler = [self = this->shared_from_this()](beast::error_code ec, std::size_t bytes) {
        self->Guarded([&] { self->on_read(ec, bytes); });
    };
    if (tlsStream_) {
        http::async_read(*tlsStream_, buffer_, *response_, std::move(handler));
    } else {
        http::async_read(*plainStream_, buffer_, *response_, std::move(handler));
    }
}

template <class RequestBody, class ResponseBody>
void SessionBase<RequestBody, ResponseBody>::on_read(beast::error_code ec, std::size_t)
{
    if (ec) {
        LOG_THROTTLED(LogLevel::Error, "Read error: {}", ec.message());
        close();
        deliver_result(std::nullopt);
        return;
    }
    const unsigned status = response_->result_int();
    LOG_DEBUG("{}/{} Response received with status: {}", HostField(), LoggedTarget(std::string(request_.target())),
              status);

    if (status >= 300 && status <= 399 && followRedirects_ && redirectCount_ < maxRedirects_) {
        const auto location = response_->find(http::field::location);
        if (location != response_->end() && FollowRedirect(std::string(location->value()), status)) return;
    }
    if ((status >= 200 && status <= 399) || (answerStatus_ != 0 && status == answerStatus_)) {
        deliver_result(response_);
        close();
        return;
    }
    LOG_THROTTLED(LogLevel::Error, "Failed to get successful response, status: {}", status);
    close();
    deliver_result(std::nullopt);
}

template <class RequestBody, class ResponseBody>
bool SessionBase<RequestBody, ResponseBody>::FollowRedirect(const std::string& location, unsigned status)
{
    Url next = Url::Resolve(url_, location);
    LOG_INFO("Handling HTTP redirect {} -> {}", status, LoggedTarget(next.ToString()));

    if (status == 301 || status == 302 || status == 303) {
        request_.method(http::verb::get);
        request_.body() = {};
        request_.erase(http::field::content_length);
        request_.erase(http::field::content_type);
    }
    // Credentials stay with their origin (scheme, host and port): elsewhere
    // the cookie and the authorisation fields are dropped, and a body that a
    // 307 or 308 keeps (a form with its csrf token) is not sent on at all.
    const bool otherOrigin = next.GetScheme() != url_.GetScheme() || next.GetHost() != url_.GetHost() ||
                             next.GetPort() != url_.GetPort() || (useTls_ && !NeedsTls(next));
    if (otherOrigin) {
        if (const auto bodySize = request_.payload_size(); !bodySize || *bodySize != 0) {
            LOG_THROTTLED(LogLevel::Error, "Not following redirect {} of a request with a body to another origin: {}",
                          status, LoggedTarget(next.ToString()));
            close();
            deliver_result(std::nullopt);
            return true;
        }
        request_.erase(http::field::cookie);
        request_.erase(http::field::authorization);
        request_.erase(http::field::proxy_authorization);
    }

    url_ = std::move(next);
    ++redirectCount_;
    request_.target(url_.GetTargetWithQuery());
    PutHostFirst(url_.GetHost());
    request_.prepare_payload();

    response_ = std::make_shared<Response>();
    buffer_.consume(buffer_.size());
    close();
    start_request();
    return true;
}

template <class RequestBody, class ResponseBody>
void SessionBase<RequestBody, ResponseBody>::close()
{
    beast::error_code ignored;
    if (tlsStream_) {
        auto stream = std::move(tlsStream_);
        if (handshakeDone_ && stream->next_layer().socket().is_open()) {
            // Bounded and asynchronous: the I/O thread never waits for the
            // peer's close_notify; a truncated shutdown harms nothing here,
            // the whole response has been read or the exchange has failed.
            stream->next_layer().expires_after(kShutdownBound);
            stream->async_shutdown([stream](beast::error_code) {
                beast::error_code ignored;
                stream->next_layer().socket().close(ignored);
            });
        } else {
            stream->next_layer().socket().close(ignored);
        }
    }
    if (plainStream_) {
        plainStream_->socket().close(ignored);
        plainStream_.reset();
    }
    handshakeDone_ = false;
}

template <class RequestBody, class ResponseBody>
void SessionBase<RequestBody, ResponseBody>::deliver_result(Result result)
{
    // Exactly one completion per run, whatever path ends it.
    if (completed_.exchange(true)) return;
    if (!completion_) return;
    auto call = [completion = completion_, result = std::move(result)]() mutable {
        try {
            completion(std::move(result));
        } catch (const std::exception& e) {
            LOG_THROTTLED(LogLevel::Error, "HTTP completion threw: {}", e.what());
        } catch (...) {
            LOG_THROTTLED(LogLevel::Error, "HTTP completion threw an unknown exception");
        }
    };
    if (completionThread_ == CompletionThread::IoThread) {
        call();
    } else {
        net::post(GetSharedThreadPool(), std::move(call));
    }
}

template class SessionBase<http::string_body, http::string_body>;
template class SessionBase<http::string_body, http::dynamic_body>;
