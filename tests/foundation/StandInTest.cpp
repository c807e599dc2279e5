// The loopback stand-ins seen from a real TLS client (the same context and
// stream preparation the program uses), also as examples of their use.

#include "StandInHttpServer.h"
#include "StandInWebSocketServer.h"
#include "TestPki.h"
#include "TlsClientContext.h"
#include "WaitUntil.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <gtest/gtest.h>

#include <openssl/ssl.h>

#include <thread>

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;
using TlsStream = asio::ssl::stream<beast::tcp_stream>;

namespace {

struct Fetched {
    boost::system::error_code ec;  // first failing step, if any
    bool handshaken = false;
    int tlsVersion = 0;  // negotiated, e.g. TLS1_2_VERSION
    http::response<http::string_body> response;
    std::chrono::milliseconds elapsed{0};  // from sending the request to the end
};

struct Client {
    bool trustTestCa = true;
    int maxTls = 0;  // OpenSSL version bound, 0 = none
    std::chrono::milliseconds timeout = 5s;

    asio::ssl::context MakeContext() const
    {
        auto context = Tls::MakeClientContext(trustTestCa ? TestPki::Get().CaFile().string() : "");
        SSL_CTX_set_max_proto_version(context.native_handle(), maxTls);
        return context;
    }

    // Runs `body` on a fresh io_context until it ends; a thrown error lands in `ec`.
    template <typename Body>
    static void Run(Body body, boost::system::error_code& ec)
    {
        asio::io_context io;
        asio::co_spawn(io, body(), [&](std::exception_ptr error) {
            try {
                if (error) std::rethrow_exception(error);
            } catch (const boost::system::system_error& e) {
                ec = e.code();
            }
        });
        io.run();
    }

    asio::awaitable<void> Connect(TlsStream& stream, uint16_t port, Fetched& out) const
    {
        boost::system::error_code ec;
        if (!Tls::PrepareStream(stream, "127.0.0.1", ec)) throw boost::system::system_error(ec);
        beast::get_lowest_layer(stream).expires_after(timeout);
        co_await beast::get_lowest_layer(stream).async_connect(
            asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), port), asio::use_awaitable);
        co_await stream.async_handshake(asio::ssl::stream_base::client, asio::use_awaitable);
        out.handshaken = true;
        out.tlsVersion = SSL_version(stream.native_handle());
    }

    asio::awaitable<void> OpenWebSocket(websocket::stream<TlsStream>& ws, uint16_t port, const std::string& path,
                                        Fetched& out) const
    {
        co_await Connect(ws.next_layer(), port, out);
        beast::get_lowest_layer(ws).expires_never();
        ws.set_option(websocket::stream_base::decorator(
            [](websocket::request_type& request) { request.set(http::field::user_agent, "stand-in test"); }));
        co_await ws.async_handshake("127.0.0.1", path, asio::use_awaitable);
    }

    Fetched Fetch(uint16_t port, http::request<http::string_body> request) const
    {
        Fetched out;
        Run(
            [&]() -> asio::awaitable<void> {
                auto context = MakeContext();
                TlsStream stream(co_await asio::this_coro::executor, context);
                co_await Connect(stream, port, out);
                request.set(http::field::host, "127.0.0.1:" + std::to_string(port));
                request.prepare_payload();
                // The exchange gets the whole limit, whatever connecting took.
                beast::get_lowest_layer(stream).expires_after(timeout);
                const auto start = SteadyClock::now();
                co_await http::async_write(stream, request, asio::use_awaitable);
                beast::flat_buffer buffer;
                try {
                    co_await http::async_read(stream, buffer, out.response, asio::use_awaitable);
                } catch (...) {
                    out.elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::now() - start);
                    throw;
                }
                out.elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::now() - start);
            },
            out.ec);
        return out;
    }

    Fetched Get(uint16_t port, const std::string& target) const
    {
        return Fetch(port, http::request<http::string_body>(http::verb::get, target, 11));
    }
};

TEST(StandInHttpServer, TlsSucceedsOnlyForClientsTrustingTheTestCa)
{
    StandInHttpServer server;
    server.Route("GET", "/ping", {.body = "pong"});

    const Fetched trusted = Client{}.Get(server.Port(), "/ping");
    ASSERT_FALSE(trusted.ec) << trusted.ec.message();
    EXPECT_EQ(trusted.response.result_int(), 200);
    EXPECT_EQ(trusted.response.body(), "pong");
    EXPECT_EQ(server.BaseUrl(), "https://127.0.0.1:" + std::to_string(server.Port()));

    const Fetched untrusting = Client{.trustTestCa = false}.Get(server.Port(), "/ping");
    EXPECT_TRUE(untrusting.ec);
    EXPECT_FALSE(untrusting.handshaken);

    // A certificate for the right names from an unknown CA fails as well.
    server.SetConnectFault(ConnectFault::UntrustedCert);
    const Fetched foreign = Client{}.Get(server.Port(), "/ping");
    EXPECT_TRUE(foreign.ec);
    EXPECT_FALSE(foreign.handshaken);

    EXPECT_EQ(server.Requests().size(), 1u);
    EXPECT_EQ(server.Connections(), 3u);
}

TEST(StandInHttpServer, RepliesAsScriptedAndRecordsTheRequest)
{
    StandInHttpServer server;
    server.Route("POST", "/login",
                 {.status = 599,
                  .headers = {{"Set-Cookie", "SESSDATA=a%2Cb; Path=/"}, {"Set-Cookie", "bili_jct=c0ffee; Path=/"}},
                  .body = "odd"});
    // A handler answers from the request: here the page asked for.
    server.Route("GET", "/list", [](const RecordedRequest& request) {
        return StandInHttpServer::Reply{.body = "page " + request.Query("pn").value_or("?")};
    });

    http::request<http::string_body> post(http::verb::post, "/login?name=%E4%BD%A0+x&empty=&flag", 11);
    post.set(http::field::content_type, "application/x-www-form-urlencoded; charset=UTF-8");
    post.insert("X-Twice", "1");
    post.insert("X-Twice", "2");
    post.body() = "user=a%26b&pass=p+q";
    const Fetched login = Client{}.Fetch(server.Port(), post);
    ASSERT_FALSE(login.ec) << login.ec.message();
    EXPECT_EQ(login.response.result_int(), 599);
    std::vector<std::string> cookies;
    for (auto [it, end] = login.response.equal_range(http::field::set_cookie); it != end; ++it)
        cookies.emplace_back(it->value());
    EXPECT_EQ(cookies, (std::vector<std::string>{"SESSDATA=a%2Cb; Path=/", "bili_jct=c0ffee; Path=/"}));
    EXPECT_EQ(login.response.body(), "odd");

    EXPECT_EQ(Client{}.Get(server.Port(), "/list?pn=3").response.body(), "page 3");
    EXPECT_EQ(Client{}.Get(server.Port(), "/nowhere").response.result_int(), 404);

    ASSERT_TRUE(server.WaitForRequests(3, 1s));
    const RecordedRequest request = server.Requests()[0];
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.target, "/login?name=%E4%BD%A0+x&empty=&flag");
    EXPECT_EQ(request.path, "/login");
    EXPECT_EQ(request.rawQuery, "name=%E4%BD%A0+x&empty=&flag");
    EXPECT_EQ(request.query, (FieldList{{"name", "你 x"}, {"empty", ""}, {"flag", ""}}));
    EXPECT_EQ(request.form, (FieldList{{"user", "a&b"}, {"pass", "p q"}}));
    EXPECT_EQ(request.Headers("x-twice"), (std::vector<std::string>{"1", "2"}));
    EXPECT_EQ(request.body, "user=a%26b&pass=p+q");
    EXPECT_TRUE(server.Requests()[1].form.empty());
}

TEST(StandInHttpServer, DelayStallAndEarlyClose)
{
    StandInHttpServer server;
    server.Route("GET", "/slow", {.body = "late", .delay = 150ms});
    server.Route("GET", "/stall", {.stall = true});
    server.Route("GET", "/cut",
                 {.body = std::string(1000, 'x'), .closeEarly = StandInHttpServer::Reply::Close::MidBody});
    server.Route("GET", "/drop", {.closeEarly = StandInHttpServer::Reply::Close::BeforeAnswer});

    const Fetched slow = Client{}.Get(server.Port(), "/slow");
    ASSERT_FALSE(slow.ec) << slow.ec.message();
    EXPECT_EQ(slow.response.body(), "late");
    EXPECT_GE(slow.elapsed, 150ms);

    const Fetched stalled = Client{.timeout = 500ms}.Get(server.Port(), "/stall");
    EXPECT_EQ(stalled.ec, beast::error::timeout);
    EXPECT_GE(stalled.elapsed, 450ms);

    for (const char* path : {"/cut", "/drop"}) {
        const Fetched cut = Client{}.Get(server.Port(), path);
        EXPECT_TRUE(cut.ec) << path;
        EXPECT_TRUE(cut.handshaken) << path;
    }
    EXPECT_EQ(server.Requests().size(), 4u);
}

TEST(StandInHttpServer, ConnectFaultsAndTlsVersions)
{
    StandInHttpServer server({.minTls = TlsVersion::Tls13});
    server.Route("GET", "/", {.body = "ok"});
    const Fetched modern = Client{}.Get(server.Port(), "/");
    ASSERT_FALSE(modern.ec) << modern.ec.message();
    EXPECT_EQ(modern.tlsVersion, TLS1_3_VERSION);
    EXPECT_TRUE(Client{.maxTls = TLS1_2_VERSION}.Get(server.Port(), "/").ec);

    for (ConnectFault fault : {ConnectFault::Refuse, ConnectFault::Stall, ConnectFault::CloseOnHello}) {
        server.SetConnectFault(fault);
        const Fetched failed = Client{.timeout = 200ms}.Get(server.Port(), "/");
        EXPECT_TRUE(failed.ec) << static_cast<int>(fault);
        EXPECT_FALSE(failed.handshaken) << static_cast<int>(fault);
    }
    EXPECT_EQ(server.Requests().size(), 1u);
}

TEST(StandInServers, StopWithClientsStillConnected)
{
    asio::io_context io;
    asio::ip::tcp::socket waiting(io), idle(io);
    {
        StandInHttpServer plain({.tls = false});
        StandInWebSocketServer ws;
        plain.Route("GET", "/stall", {.stall = true});
        EXPECT_EQ(plain.BaseUrl(), "http://127.0.0.1:" + std::to_string(plain.Port()));
        EXPECT_EQ(ws.Url(), "wss://127.0.0.1:" + std::to_string(ws.Port()) + "/sub");

        waiting.connect({asio::ip::make_address("127.0.0.1"), plain.Port()});
        asio::write(waiting, asio::buffer(std::string("GET /stall HTTP/1.1\r\nHost: x\r\n\r\n")));
        idle.connect({asio::ip::make_address("127.0.0.1"), ws.Port()});  // never says hello
        ASSERT_TRUE(plain.WaitForRequests(1, 5s));
    }
    // Both servers are gone: their sockets are closed, so the clients read an end.
    for (auto* socket : {&waiting, &idle}) {
        char byte;
        boost::system::error_code ec;
        socket->read_some(asio::buffer(&byte, 1), ec);
        EXPECT_TRUE(ec == asio::error::eof || ec == asio::error::connection_reset) << ec.message();
    }
}

TEST(StandInWebSocketServer, ExchangesFramesAndRecordsThem)
{
    StandInWebSocketServer server("/sub");
    server.OnMessage([](const StandInWebSocketServer::Frame& frame, StandInWebSocketServer::Connection& connection) {
        return std::vector<StandInWebSocketServer::Outgoing>{{.payload = "ack:" + frame.payload}};
    });
    server.CloseAfterMessages(2);
    const std::string packet("\x00\x01\xff\x7f", 4);

    std::vector<std::pair<bool, std::string>> received;  // binary?, payload
    boost::system::error_code ec;
    Fetched tls;
    Client::Run(
        [&]() -> asio::awaitable<void> {
            Client client;
            auto context = client.MakeContext();
            websocket::stream<TlsStream> ws(co_await asio::this_coro::executor, context);
            co_await client.OpenWebSocket(ws, server.Port(), server.Path(), tls);

            beast::flat_buffer buffer;
            auto read = [&]() -> asio::awaitable<void> {
                buffer.clear();
                co_await ws.async_read(buffer, asio::use_awaitable);
                received.emplace_back(ws.got_binary(), beast::buffers_to_string(buffer.data()));
            };
            ws.binary(true);
            co_await ws.async_write(asio::buffer(packet), asio::use_awaitable);
            co_await read();
            EXPECT_EQ(server.Push("pushed", false), 1u);
            co_await read();
            ws.text(true);
            co_await ws.async_write(asio::buffer(std::string("bye")), asio::use_awaitable);
            co_await read();
            co_await read();  // the server closes after the second message
        },
        ec);

    EXPECT_EQ(ec, websocket::error::closed);
    EXPECT_EQ(tls.tlsVersion, TLS1_3_VERSION);
    EXPECT_EQ(received, (std::vector<std::pair<bool, std::string>>{
                            {true, "ack:" + packet}, {false, "pushed"}, {true, "ack:bye"}}));
    ASSERT_TRUE(server.WaitForFrames(2, 1s));
    const auto frames = server.Frames();
    EXPECT_TRUE(frames[0].binary);
    EXPECT_EQ(frames[0].payload, packet);
    EXPECT_FALSE(frames[1].binary);
    EXPECT_EQ(frames[1].connection, 1u);
    EXPECT_EQ(server.Upgrades().at(0).Header("User-Agent"), "stand-in test");
    EXPECT_EQ(server.Connections(), 1u);
}

TEST(StandInWebSocketServer, RefusesWrongPathsAndFaultedConnections)
{
    StandInWebSocketServer server("/sub");
    auto attempt = [&](const std::string& path) {
        boost::system::error_code ec;
        Fetched tls;
        Client::Run(
            [&]() -> asio::awaitable<void> {
                Client client{.timeout = 2s};  // generous: a busy machine is slow to hand-shake
                auto context = client.MakeContext();
                websocket::stream<TlsStream> ws(co_await asio::this_coro::executor, context);
                co_await client.OpenWebSocket(ws, server.Port(), path, tls);
            },
            ec);
        return ec;
    };
    EXPECT_EQ(attempt("/other"), websocket::error::upgrade_declined);
    for (ConnectFault fault :
         {ConnectFault::Refuse, ConnectFault::Stall, ConnectFault::CloseOnHello, ConnectFault::UntrustedCert}) {
        server.SetConnectFault(fault);
        EXPECT_TRUE(attempt("/sub")) << static_cast<int>(fault);
    }
    server.SetConnectFault(ConnectFault::None);
    EXPECT_FALSE(attempt("/sub"));
    EXPECT_TRUE(server.WaitForConnections(1, 5s));
    EXPECT_EQ(server.Upgrades().size(), 1u);
}

TEST(StandInWebSocketServer, ClosesOpenConnectionsOnRequest)
{
    StandInWebSocketServer server;
    for (bool abrupt : {false, true}) {
        boost::system::error_code ec;
        Client::Run(
            [&]() -> asio::awaitable<void> {
                Client client;
                auto context = client.MakeContext();
                websocket::stream<TlsStream> ws(co_await asio::this_coro::executor, context);
                Fetched tls;
                co_await client.OpenWebSocket(ws, server.Port(), "/sub", tls);
                // The server counts a connection just after its handshake reply.
                EXPECT_TRUE(server.WaitForConnections(abrupt ? 2 : 1, 5s));
                EXPECT_EQ(server.OpenConnections(), 1u);
                server.CloseAll(abrupt);
                beast::flat_buffer buffer;
                co_await ws.async_read(buffer, asio::use_awaitable);
            },
            ec);
        // A normal close is the close handshake; an abrupt one just ends the stream.
        if (abrupt)
            EXPECT_TRUE(ec && ec != websocket::error::closed) << ec.message();
        else
            EXPECT_EQ(ec, websocket::error::closed) << ec.message();
        EXPECT_TRUE(WaitUntil([&] { return server.OpenConnections() == 0; }, 5s)) << server.OpenConnections();
    }
    EXPECT_EQ(server.Connections(), 2u);
}

}  // namespace
