#include "StandInHttpServer.h"

#include "Logger.h"
#include "StandInLoop.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/status.hpp>
#include <boost/beast/http/string_body.hpp>

#include <condition_variable>
#include <map>
#include <mutex>

namespace asio = boost::asio;
namespace http = boost::beast::http;
using asio::ip::tcp;

namespace {

bool HasHeader(const FieldList& headers, const std::string& name)
{
    RecordedRequest probe;
    probe.headers = headers;
    return probe.Header(name).has_value();
}

std::string ReasonPhrase(int status)
{
    const auto reason = http::obsolete_reason(http::int_to_status(static_cast<unsigned>(status)));
    return reason == "<unknown-status>" ? std::string("Unknown") : std::string(reason);
}

// The status line and header block, written by hand so that any code and any
// header order or repetition goes out exactly as scripted.
std::string FormatHead(const StandInHttpServer::Reply& reply, bool keepAlive)
{
    std::string head = "HTTP/1.1 " + std::to_string(reply.status) + " " + ReasonPhrase(reply.status) + "\r\n";
    for (const auto& [name, value] : reply.headers) head += name + ": " + value + "\r\n";
    const bool bodiless = reply.status / 100 == 1 || reply.status == 204 || reply.status == 304;
    if (!bodiless && !HasHeader(reply.headers, "Content-Length") && !HasHeader(reply.headers, "Transfer-Encoding"))
        head += "Content-Length: " + std::to_string(reply.body.size()) + "\r\n";
    if (!keepAlive && !HasHeader(reply.headers, "Connection")) head += "Connection: close\r\n";
    return head + "\r\n";
}

}  // namespace

struct StandInHttpServer::Impl {
    mutable std::mutex mutex;
    mutable std::condition_variable arrived;
    std::map<std::pair<std::string, std::string>, Handler> routes;
    std::vector<RecordedRequest> requests;
    std::unique_ptr<StandInLoop> loop;  // last: stopped before the rest goes

    // Logs the request and finds its reply (runs on the loop thread).
    Reply Answer(const RecordedRequest& request)
    {
        Handler handler;
        {
            std::lock_guard lock(mutex);
            requests.push_back(request);
            const auto route = routes.find({request.method, request.path});
            if (route != routes.end()) handler = route->second;
        }
        arrived.notify_all();
        if (!handler) return Reply{.status = 404, .headers = {{"Content-Type", "text/plain"}}, .body = "not found"};
        try {
            return handler(request);
        } catch (const std::exception& e) {
            LOG_ERROR("stand-in handler for {} {} threw: {}", request.method, request.path, e.what());
            return Reply{.status = 500, .headers = {{"Content-Type", "text/plain"}}, .body = e.what()};
        }
    }

    asio::awaitable<void> Serve(auto& stream)
    {
        boost::beast::flat_buffer buffer;
        for (;;) {
            http::request_parser<http::string_body> parser;
            parser.body_limit(64 * 1024 * 1024);
            co_await http::async_read(stream, buffer, parser, asio::use_awaitable);
            const RecordedRequest request = Record(parser.get());
            const bool keepAlive = parser.get().keep_alive();

            const Reply reply = Answer(request);
            if (reply.delay.count() > 0) {
                asio::steady_timer timer(co_await asio::this_coro::executor, reply.delay);
                co_await timer.async_wait(asio::use_awaitable);
            }
            for (asio::steady_timer look(co_await asio::this_coro::executor); reply.until && !reply.until();) {
                look.expires_after(std::chrono::milliseconds(5));
                co_await look.async_wait(asio::use_awaitable);
            }
            if (reply.stall) co_await ReadUntilClosed(stream);
            if (reply.closeEarly == Reply::Close::BeforeAnswer) co_return;

            const std::string head = FormatHead(reply, keepAlive);
            const std::string body = request.method == "HEAD" ? "" : reply.body;
            if (reply.closeEarly == Reply::Close::MidBody) {
                co_await asio::async_write(stream, asio::buffer(head + body.substr(0, body.size() / 2)),
                                           asio::use_awaitable);
                co_return;
            }
            co_await asio::async_write(stream, asio::buffer(head + body), asio::use_awaitable);
            if (!keepAlive) co_return;
        }
    }

    asio::awaitable<void> Session(tcp::socket socket, asio::ssl::context* tls)
    {
        if (!tls) {
            co_await Serve(socket);
            co_return;
        }
        asio::ssl::stream<tcp::socket> stream(std::move(socket), *tls);
        co_await stream.async_handshake(asio::ssl::stream_base::server, asio::use_awaitable);
        co_await Serve(stream);
    }
};

StandInHttpServer::StandInHttpServer(StandInOptions options) : impl_(std::make_unique<Impl>())
{
    impl_->loop =
        std::make_unique<StandInLoop>(options, [impl = impl_.get()](tcp::socket socket, asio::ssl::context* tls) {
            return impl->Session(std::move(socket), tls);
        });
}

StandInHttpServer::~StandInHttpServer() { impl_->loop.reset(); }

void StandInHttpServer::Route(const std::string& method, const std::string& path, Reply reply)
{
    Route(method, path, [reply](const RecordedRequest&) { return reply; });
}

void StandInHttpServer::Route(const std::string& method, const std::string& path, Handler handler)
{
    std::lock_guard lock(impl_->mutex);
    impl_->routes[{method, path}] = std::move(handler);
}

void StandInHttpServer::SetConnectFault(ConnectFault fault) { impl_->loop->SetFault(fault); }

uint16_t StandInHttpServer::Port() const { return impl_->loop->Port(); }

std::string StandInHttpServer::BaseUrl() const
{
    return std::string(impl_->loop->Tls() ? "https://" : "http://") + Host() + ":" + std::to_string(Port());
}

std::vector<RecordedRequest> StandInHttpServer::Requests() const
{
    std::lock_guard lock(impl_->mutex);
    return impl_->requests;
}

bool StandInHttpServer::WaitForRequests(size_t count, std::chrono::milliseconds timeout) const
{
    std::unique_lock lock(impl_->mutex);
    return impl_->arrived.wait_for(lock, timeout, [&] { return impl_->requests.size() >= count; });
}

void StandInHttpServer::ClearRequests()
{
    std::lock_guard lock(impl_->mutex);
    impl_->requests.clear();
}

size_t StandInHttpServer::Connections() const { return impl_->loop->Accepted(); }
