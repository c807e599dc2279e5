#include "StandInLoop.h"

#include "Logger.h"
#include "TestPki.h"

#include <boost/asio/co_spawn.hpp>

#include <openssl/ssl.h>

#include <exception>

namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

int ProtocolVersion(TlsVersion version)
{
    switch (version) {
    case TlsVersion::Tls12: return TLS1_2_VERSION;
    case TlsVersion::Tls13: return TLS1_3_VERSION;
    case TlsVersion::Any: break;
    }
    return 0;  // OpenSSL: no bound
}

asio::ssl::context MakeServerContext(const StandInOptions& options, const std::string& certPem,
                                     const std::string& keyPem)
{
    asio::ssl::context context(asio::ssl::context::tls_server);
    context.use_certificate_chain(asio::buffer(certPem));
    context.use_private_key(asio::buffer(keyPem), asio::ssl::context::pem);
    SSL_CTX_set_min_proto_version(context.native_handle(), ProtocolVersion(options.minTls));
    SSL_CTX_set_max_proto_version(context.native_handle(), ProtocolVersion(options.maxTls));
    return context;
}

}  // namespace

RecordedRequest Record(const boost::beast::http::request<boost::beast::http::string_body>& message)
{
    RecordedRequest request;
    request.arrival = std::chrono::steady_clock::now();
    request.method = std::string(message.method_string());
    request.target = std::string(message.target());
    for (const auto& field : message)
        request.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
    request.body = message.body();
    request.Parse();
    return request;
}

StandInLoop::StandInLoop(const StandInOptions& options, Session session)
    : options_(options),
      session_(std::move(session)),
      trusted_(MakeServerContext(options, TestPki::Get().ServerCertPem(), TestPki::Get().ServerKeyPem())),
      untrusted_(MakeServerContext(options, TestPki::Get().UntrustedCertPem(), TestPki::Get().UntrustedKeyPem())),
      acceptor_(context_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0))
{
    port_ = acceptor_.local_endpoint().port();
    asio::co_spawn(context_, AcceptLoop(), [](std::exception_ptr) {});
    thread_ = std::thread([this] { context_.run(); });
}

StandInLoop::~StandInLoop()
{
    context_.stop();
    thread_.join();
    // Members go in reverse order: the io_context destroys the pending
    // sessions (closing their sockets), then the acceptor's socket closes.
}

asio::awaitable<void> StandInLoop::AcceptLoop()
{
    for (;;) {
        tcp::socket socket = co_await acceptor_.async_accept(asio::use_awaitable);
        ++accepted_;
        asio::co_spawn(context_, Start(std::move(socket)), [](std::exception_ptr) {});
    }
}

asio::awaitable<void> StandInLoop::Start(tcp::socket socket)
{
    try {
        const ConnectFault fault = fault_;
        switch (fault) {
        case ConnectFault::Refuse: co_return;  // the socket closes here
        case ConnectFault::Stall: co_await ReadUntilClosed(socket); co_return;
        case ConnectFault::CloseOnHello: {
            std::array<char, 4096> hello;
            co_await socket.async_read_some(asio::buffer(hello), asio::use_awaitable);
            co_return;
        }
        case ConnectFault::UntrustedCert:
        case ConnectFault::None: break;
        }
        asio::ssl::context* tls = nullptr;
        if (options_.tls) tls = fault == ConnectFault::UntrustedCert ? &untrusted_ : &trusted_;
        co_await session_(std::move(socket), tls);
    } catch (const std::exception& e) {
        // A client going away is the normal end of a stand-in connection.
        LOG_TRACE("stand-in connection ended: {}", e.what());
    }
}
