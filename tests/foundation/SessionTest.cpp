// Request sessions and the request-record client against loopback stand-ins.

#include "BiliRequestHeader.h"
#include "GetSession.h"
#include "HttpClient.h"
#include "IoManager.h"
#include "LogCapture.h"
#include "ManualClock.h"
#include "PoolBarrier.h"
#include "PoolWaitCheck.h"
#include "PostSession.h"
#include "ScopedClock.h"
#include "SharedThreadPool.h"
#include "StandInHttpServer.h"
#include "WaitUntil.h"

#include <gtest/gtest.h>
#include <boost/asio/post.hpp>
#include <boost/beast/core/buffers_to_string.hpp>

#include <condition_variable>
#include <cstring>
#include <future>
#include <latch>
#include <mutex>
#include <thread>

#include <dlfcn.h>
#include <netdb.h>

namespace http = boost::beast::http;
using namespace std::chrono_literals;

using TextGet = GetSession<http::string_body, http::string_body>;
using TextPost = PostSession<http::string_body, http::string_body>;
using BufferGet = GetSession<http::string_body, http::dynamic_body>;
using Reply = StandInHttpServer::Reply;

namespace {

// While held, lookups of "localhost" wait to be let go, then answer as the
// C library does; the counts say how many began and answered.
std::mutex gLookupMutex;
std::condition_variable gLookupChanged;
bool gLookupHeld = false;
int gLookupsStarted = 0;
int gLookupsAnswered = 0;

}  // namespace

// The C library's resolver, standing in for it in this program.
extern "C" int getaddrinfo(const char* node, const char* service, const addrinfo* hints, addrinfo** results)
{
    using Resolve = int (*)(const char*, const char*, const addrinfo*, addrinfo**);
    static const auto real = reinterpret_cast<Resolve>(::dlsym(RTLD_NEXT, "getaddrinfo"));
    const bool watched = node != nullptr && std::strcmp(node, "localhost") == 0;
    if (watched) {
        std::unique_lock lock(gLookupMutex);
        ++gLookupsStarted;
        gLookupChanged.notify_all();
        gLookupChanged.wait_for(lock, std::chrono::minutes(1), [] { return !gLookupHeld; });
    }
    const int rc = real(node, service, hints, results);
    if (watched) {
        std::lock_guard lock(gLookupMutex);
        ++gLookupsAnswered;
        gLookupChanged.notify_all();
    }
    return rc;
}

namespace {

class SessionTest : public ::testing::Test {
protected:
    void SetUp() override { SetDefaultHttpStageLimit(400ms); }
    void TearDown() override { SetDefaultHttpStageLimit(30s); }

    static std::string Port(const StandInHttpServer& server) { return std::to_string(server.Port()); }

    // Runs a text session to its end and waits for its pool completion.
    template <class Session, class Configure>
    static TextGet::Result Fetch(const std::string& port, const std::string& target, Configure configure,
                                 const std::string& host = "127.0.0.1")
    {
        std::promise<TextGet::Result> promise;
        auto future = promise.get_future();
        auto& io = IoManager::GetInstance();
        auto session = Session::Create(io.GetIoContext(), io.GetSslContext(),
                                       [&promise](TextGet::Result result) { promise.set_value(std::move(result)); });
        configure(*session);
        session->run(host, port, target, 11);
        session.reset();
        EXPECT_EQ(future.wait_for(5s), std::future_status::ready);
        return future.get();
    }
    static TextGet::Result Get(const StandInHttpServer& server, const std::string& target)
    {
        return Fetch<TextGet>(Port(server), target, [](auto&) {});
    }

    LogCapture log;
};

TEST_F(SessionTest, GetCarriesHostAndDefaultUserAgentAndDeliversBodyOnThePool)
{
    StandInHttpServer server;
    server.Route("GET", "/a", Reply{.status = 200, .body = "hello"});
    std::promise<std::thread::id> thread;
    auto& io = IoManager::GetInstance();
    auto session = TextGet::Create(io.GetIoContext(), io.GetSslContext(), [&](TextGet::Result result) {
        ASSERT_TRUE(result);
        EXPECT_EQ((*result)->body(), "hello");
        thread.set_value(std::this_thread::get_id());
    });
    session->SetHeader(http::field::host, "ignored.example");
    session->run("127.0.0.1", Port(server), "/a?x=1", 11);
    session.reset();
    auto threadFuture = thread.get_future();
    ASSERT_EQ(threadFuture.wait_for(5s), std::future_status::ready) << log.Dump();
    // The completion ran on the worker pool, not on the I/O thread.
    std::promise<std::thread::id> ioThread;
    boost::asio::post(io.GetIoContext(), [&] { ioThread.set_value(std::this_thread::get_id()); });
    EXPECT_NE(threadFuture.get(), ioThread.get_future().get());

    const auto request = server.Requests().at(0);
    EXPECT_EQ(request.target, "/a?x=1");
    EXPECT_EQ(request.Header("Host"), "127.0.0.1");
    EXPECT_EQ(request.Header("User-Agent"), "Corvalen");
    EXPECT_FALSE(request.Header("Content-Length"));
    EXPECT_TRUE(log.Contains(LogLevel::Debug, "127.0.0.1//a?x=1 SSL Handshake successful")) << log.Dump();
}

TEST_F(SessionTest, CallerUserAgentStaysAndMultiBufferBodyArrives)
{
    StandInHttpServer server;
    server.Route("GET", "/img", Reply{.body = std::string(100000, 'x')});
    std::promise<BufferGet::Result> promise;
    auto& io = IoManager::GetInstance();
    auto session = BufferGet::Create(io.GetIoContext(), io.GetSslContext(),
                                     [&](BufferGet::Result result) { promise.set_value(std::move(result)); });
    session->SetHeaderByName("User-Agent", "Browser/1");
    session->run("127.0.0.1", Port(server), "/img", 10);
    auto result = promise.get_future().get();
    ASSERT_TRUE(result);
    EXPECT_EQ(boost::beast::buffers_to_string((*result)->body().data()), std::string(100000, 'x'));
    EXPECT_EQ(server.Requests().at(0).Header("User-Agent"), "Browser/1");
}

TEST_F(SessionTest, BrowserHeaderSetGoesOutAsWrittenAndInOrder)
{
    StandInHttpServer server;
    server.Route("POST", "/msg/send", Reply{});
    const auto& browser = BiliRequestHeader::GetInstance();
    ASSERT_TRUE(Fetch<TextPost>(Port(server), "/msg/send", [&](TextPost& session) {
        browser.Apply(session, BiliRequestKind::LiveFormPost, 5);
        session.SetBody("msg=hi");
    }));
    FieldList sent = server.Requests().at(0).headers;
    std::erase_if(sent, [](const auto& field) { return field.first == "Host" || field.first == "Content-Length"; });
    EXPECT_EQ(sent, browser.Headers(BiliRequestKind::LiveFormPost, 5));
}

// Host first, then every field in the order it was first set, through the
// request record and straight on a session.
TEST_F(SessionTest, HostGoesFirstAndTheRestInTheOrderSet)
{
    StandInHttpServer server;
    server.Route("POST", "/msg/send", Reply{});
    server.Route("GET", "/a", Reply{});
    const auto& browser = BiliRequestHeader::GetInstance();
    const auto names = [](const FieldList& fields) {
        std::vector<std::string> out;
        for (const auto& field : fields) out.push_back(field.first);
        return out;
    };

    HttpRequest request;
    request.method = http::verb::post;
    request.url = Url("127.0.0.1", server.Port(), "/msg/send");
    request.body = "msg=hi";
    request.SetHeader(http::field::host, "127.0.0.1");
    browser.Apply(request, BiliRequestKind::LiveFormPost, 5);
    request.SetHeaderByName("accept", "text/plain");  // replaced in place
    ASSERT_TRUE(HttpClient::Send(request, 5s)) << log.Dump();
    std::vector<std::string> expected{"Host"};
    for (const auto& field : browser.Headers(BiliRequestKind::LiveFormPost, 5)) expected.push_back(field.first);
    expected.push_back("Content-Length");
    const auto sent = server.Requests().back();
    EXPECT_EQ(names(sent.headers), expected);
    EXPECT_EQ(sent.Header("Accept"), "text/plain");

    ASSERT_TRUE(Fetch<TextGet>(Port(server), "/a", [](TextGet& session) {
        session.SetHeaderByName("X-First", "1");
        session.SetHeader(http::field::host, "ignored.example");
        session.SetHeaderByName("X-Second", "2");
    }));
    EXPECT_EQ(names(server.Requests().back().headers),
              (std::vector<std::string>{"Host", "X-First", "X-Second", "User-Agent"}));
    EXPECT_EQ(server.Requests().back().Header("Host"), "127.0.0.1");
}

// The QR login key is a credential: no log line shows it, also not the
// address of a redirect.
TEST_F(SessionTest, QrLoginKeyIsMaskedInLoggedTargets)
{
    StandInHttpServer server;
    server.Route("GET", "/poll", Reply{.status = 302, .headers = {{"Location", "/done?qrcode_key=SECRET-KEY-2"}}});
    server.Route("GET", "/done", Reply{});
    ASSERT_TRUE(Get(server, "/poll?a=1&qrcode_key=SECRET-KEY-1&b=2"));
    EXPECT_EQ(server.Requests().at(0).Query("qrcode_key"), "SECRET-KEY-1");
    EXPECT_TRUE(log.Contains(LogLevel::Debug, "127.0.0.1//poll?a=1&qrcode_key=***&b=2 Request sent")) << log.Dump();
    EXPECT_TRUE(log.Contains(LogLevel::Debug, "127.0.0.1//done?qrcode_key=*** Request sent")) << log.Dump();
    for (const auto& line : log.Lines())
        EXPECT_EQ(line.formatted.find("SECRET-KEY"), std::string::npos) << line.formatted;
}

TEST_F(SessionTest, FinalStatusDecidesSuccess)
{
    StandInHttpServer server;
    const std::vector<std::pair<int, bool>> cases = {{200, true},  {204, true},  {300, true},  {304, true}, {399, true},
                                                     {404, false}, {500, false}, {599, false}, {199, false}};
    for (const auto& [status, success] : cases) {
        SCOPED_TRACE(status);
        server.Route("GET", "/s", Reply{.status = status});
        log.Clear();
        const auto result = Get(server, "/s");
        EXPECT_EQ(result.has_value(), success) << log.Dump();
        if (success) { EXPECT_EQ((*result)->result_int(), static_cast<unsigned>(status)); }
        EXPECT_EQ(log.Contains(LogLevel::Error, fmt::format("Failed to get successful response, status: {}", status)),
                  !success);
    }
}

TEST_F(SessionTest, BadArgumentsFailAtOnceWithTheirOwnLine)
{
    struct Case {
        std::string host, port;
        unsigned version;
        std::string message;
    };
    const std::vector<Case> cases = {{"", "443", 11, "Empty host parameter"},
                                     {"127.0.0.1", "", 11, "Empty port parameter"},
                                     {"127.0.0.1", "443", 20, "Unsupported HTTP version: 20"}};
    for (const auto& c : cases) {
        std::atomic<int> calls{0};
        std::promise<TextGet::Result> promise;
        auto& io = IoManager::GetInstance();
        auto session = TextGet::Create(io.GetIoContext(), io.GetSslContext(), [&](TextGet::Result result) {
            ++calls;
            promise.set_value(std::move(result));
        });
        session->run(c.host, c.port, "/", c.version);
        EXPECT_FALSE(promise.get_future().get());
        EXPECT_TRUE(log.Contains(LogLevel::Error, c.message)) << log.Dump();
        EXPECT_EQ(calls, 1);
    }
}

TEST_F(SessionTest, PortTextChoosesTheConnection)
{
    // An unreadable port means 443; nothing listens there on loopback.
    EXPECT_FALSE(Fetch<TextGet>("abc", "/", [](auto&) {}));
    EXPECT_TRUE(log.Contains(LogLevel::Debug, "127.0.0.1// Resolved host: 127.0.0.1 port: 443")) << log.Dump();

    StandInHttpServer server;
    server.Route("GET", "/p", Reply{});
    log.Clear();
    EXPECT_TRUE(Fetch<TextGet>(" " + Port(server) + "x", "/p", [](auto&) {}));
    EXPECT_EQ(log.CountContaining(LogLevel::Debug, "Connected via SSL to: 127.0.0.1:" + Port(server)), 1);
}

TEST_F(SessionTest, RedirectOfPostBecomesGetExceptFor307)
{
    StandInHttpServer server;
    server.Route("POST", "/302", Reply{.status = 302, .headers = {{"Location", "/landed?b=2"}}});
    server.Route("POST", "/307", Reply{.status = 307, .headers = {{"Location", "landed"}}});
    server.Route("GET", "/landed", Reply{.body = "got"});
    server.Route("POST", "/landed", Reply{.body = "posted"});
    const auto post = [&](const std::string& target) {
        return Fetch<TextPost>(Port(server), target, [](TextPost& session) {
            session.SetHeader(http::field::content_type, "application/x-www-form-urlencoded");
            session.SetBody("a=1");
        });
    };

    auto result = post("/302");
    ASSERT_TRUE(result) << log.Dump();
    EXPECT_EQ((*result)->body(), "got");
    auto landed = server.Requests().at(1);
    EXPECT_EQ(landed.target, "/landed?b=2");
    EXPECT_EQ(landed.body, "");
    EXPECT_FALSE(landed.Header("Content-Length"));
    EXPECT_FALSE(landed.Header("Content-Type"));
    EXPECT_TRUE(
        log.Contains(LogLevel::Info, "Handling HTTP redirect 302 -> 127.0.0.1:" + Port(server) + "/landed?b=2"));

    server.ClearRequests();
    result = post("/307");
    ASSERT_TRUE(result);
    EXPECT_EQ((*result)->body(), "posted");
    landed = server.Requests().at(1);
    EXPECT_EQ(landed.method, "POST");
    EXPECT_EQ(landed.body, "a=1");
    EXPECT_EQ(landed.Header("Content-Length"), "3");
    EXPECT_EQ(landed.Header("Content-Type"), "application/x-www-form-urlencoded");
}

// The origin is scheme, host and port: another port of the same host, another
// name of it or plain HTTP is elsewhere, and the credentials stay behind.
TEST_F(SessionTest, CredentialsStayWithTheirOrigin)
{
    StandInHttpServer origin, otherPort;
    StandInHttpServer plain(StandInOptions{.tls = false});
    const std::string at = "127.0.0.1:";
    origin.Route("GET", "/same",
                 Reply{.status = 301, .headers = {{"Location", "https://" + at + Port(origin) + "/in"}}});
    origin.Route("GET", "/port",
                 Reply{.status = 301, .headers = {{"Location", "https://" + at + Port(otherPort) + "/in"}}});
    origin.Route("GET", "/other",
                 Reply{.status = 302, .headers = {{"Location", "https://localhost:" + Port(otherPort) + "/in"}}});
    origin.Route("GET", "/down", Reply{.status = 302, .headers = {{"Location", "http://" + at + Port(plain) + "/in"}}});
    origin.Route("GET", "/in", Reply{});
    otherPort.Route("GET", "/in", Reply{});
    plain.Route("GET", "/in", Reply{});
    const auto withCredentials = [](TextGet& session) {
        session.SetHeader(http::field::cookie, "SESSDATA=s");
        session.SetHeader(http::field::authorization, "Bearer t");
        session.SetHeader(http::field::proxy_authorization, "Basic p");
    };

    struct Case {
        std::string target;
        StandInHttpServer* landing;
        bool keeps;
    };
    for (const auto& c : std::vector<Case>{{"/same", &origin, true},
                                           {"/port", &otherPort, false},
                                           {"/other", &otherPort, false},
                                           {"/down", &plain, false}}) {
        SCOPED_TRACE(c.target);
        origin.ClearRequests();
        c.landing->ClearRequests();
        ASSERT_TRUE(Fetch<TextGet>(Port(origin), c.target, withCredentials)) << log.Dump();
        const auto landed = c.landing->Requests().back();
        EXPECT_EQ(landed.target, "/in");
        for (const char* name : {"Cookie", "Authorization", "Proxy-Authorization"})
            EXPECT_EQ(landed.Header(name).has_value(), c.keeps) << name;
    }
    EXPECT_EQ(plain.Requests().at(0).Header("Host"), "127.0.0.1");
    EXPECT_EQ(otherPort.Requests().at(0).Header("Host"), "localhost");
}

// A form that a 307 or 308 would send on whole (its csrf token in the body)
// goes to no other origin: the request fails and the other end sees nothing.
// A 302 turns it into a GET without body, which may go on without the cookie.
TEST_F(SessionTest, FormGoesToNoOtherOrigin)
{
    StandInHttpServer origin, otherPort;
    StandInHttpServer plain(StandInOptions{.tls = false});
    const std::string at = "127.0.0.1:";
    origin.Route("POST", "/307port",
                 Reply{.status = 307, .headers = {{"Location", "https://" + at + Port(otherPort) + "/in"}}});
    origin.Route("POST", "/308down",
                 Reply{.status = 308, .headers = {{"Location", "http://" + at + Port(plain) + "/in"}}});
    origin.Route("POST", "/302port",
                 Reply{.status = 302, .headers = {{"Location", "https://" + at + Port(otherPort) + "/in"}}});
    otherPort.Route("POST", "/in", Reply{.body = "posted"});
    otherPort.Route("GET", "/in", Reply{.body = "got"});
    plain.Route("POST", "/in", Reply{.body = "posted"});
    const auto form = [](TextPost& session) {
        session.SetHeader(http::field::cookie, "SESSDATA=s; bili_jct=tok");
        session.SetHeader(http::field::content_type, "application/x-www-form-urlencoded");
        session.SetBody("csrf=tok");
    };

    for (const char* target : {"/307port", "/308down"}) {
        SCOPED_TRACE(target);
        log.Clear();
        EXPECT_FALSE(Fetch<TextPost>(Port(origin), target, form));
        EXPECT_EQ(log.CountContaining(LogLevel::Error, "Not following redirect"), 1) << log.Dump();
    }
    // A peer that sends every form elsewhere (a maker request per viewer)
    // gets a line a second, not one a request.
    {
        ManualClock clock;  // still: the whole flood falls within one second
        const ScopedClock installed{clock};
        log.Clear();
        for (int i = 0; i < 10; ++i) EXPECT_FALSE(Fetch<TextPost>(Port(origin), "/307port", form));
        EXPECT_EQ(log.CountContaining(LogLevel::Error, "Not following redirect"), 1) << log.Dump();
    }
    EXPECT_EQ(otherPort.Connections(), 0u);
    EXPECT_EQ(plain.Connections(), 0u);

    const auto result = Fetch<TextPost>(Port(origin), "/302port", form);
    ASSERT_TRUE(result) << log.Dump();
    EXPECT_EQ((*result)->body(), "got");
    const auto landed = otherPort.Requests().at(0);
    EXPECT_EQ(landed.body, "");
    EXPECT_FALSE(landed.Header("Cookie"));
}

TEST_F(SessionTest, FollowsFiveRedirectsAndDeliversTheSixth)
{
    StandInHttpServer server;
    for (int i = 0; i < 6; ++i)
        server.Route("GET", "/r" + std::to_string(i),
                     Reply{.status = 302, .headers = {{"Location", "/r" + std::to_string(i + 1)}}});
    server.Route("GET", "/r6", Reply{.body = "end"});

    auto result = Get(server, "/r1");  // five hops to the end
    ASSERT_TRUE(result);
    EXPECT_EQ((*result)->body(), "end");

    server.ClearRequests();
    result = Get(server, "/r0");  // six hops: the sixth 302 is the answer
    ASSERT_TRUE(result);
    EXPECT_EQ((*result)->result_int(), 302u);
    EXPECT_EQ((*result)->at(http::field::location), "/r6");
    EXPECT_EQ(server.Requests().size(), 6u);
}

TEST_F(SessionTest, EveryFailingStageEndsInOneEmptyCompletion)
{
    StandInHttpServer server;
    server.Route("GET", "/ok", Reply{});
    server.Route("GET", "/stall", Reply{.stall = true});
    server.Route("GET", "/gone", Reply{.closeEarly = Reply::Close::BeforeAnswer});
    server.Route("GET", "/half", Reply{.body = "0123456789", .closeEarly = Reply::Close::MidBody});
    std::string closedPort;
    {
        StandInHttpServer closed;
        closedPort = Port(closed);
    }

    struct Case {
        std::string port, target;
        ConnectFault fault;
        std::string message;
    };
    const std::vector<Case> cases = {
        {closedPort, "/ok", ConnectFault::None, "Connect error to 127.0.0.1: "},
        {Port(server), "/ok", ConnectFault::Refuse, "SSL Handshake error for 127.0.0.1: "},
        {Port(server), "/ok", ConnectFault::CloseOnHello, "SSL Handshake error for 127.0.0.1: "},
        {Port(server), "/ok", ConnectFault::Stall, "SSL Handshake error for 127.0.0.1: "},  // stage limit
        {Port(server), "/stall", ConnectFault::None, "Read error: "},                       // stage limit
        {Port(server), "/gone", ConnectFault::None, "Read error: "},
        {Port(server), "/half", ConnectFault::None, "Read error: "},
    };
    auto& io = IoManager::GetInstance();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target + " " + c.message);
        server.SetConnectFault(c.fault);
        log.Clear();
        std::atomic<int> calls{0};
        std::promise<bool> delivered;
        const auto start = std::chrono::steady_clock::now();
        auto session = TextGet::Create(io.GetIoContext(), io.GetSslContext(), [&](TextGet::Result result) {
            if (++calls == 1) delivered.set_value(result.has_value());
        });
        session->run("127.0.0.1", c.port, c.target, 11);
        session.reset();
        auto future = delivered.get_future();
        ASSERT_EQ(future.wait_for(5s), std::future_status::ready);
        EXPECT_FALSE(future.get());
        EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
        EXPECT_EQ(log.CountContaining(LogLevel::Error, c.message), 1) << log.Dump();
        // A second call would come from the I/O thread through the pool: a
        // marker through each first.
        std::promise<void> ioMarker;
        boost::asio::post(io.GetIoContext(), [&ioMarker] { ioMarker.set_value(); });
        ASSERT_EQ(ioMarker.get_future().wait_for(5s), std::future_status::ready);
        ASSERT_TRUE(WaitBehindPool(GetSharedThreadPool(), 4));
        EXPECT_EQ(calls, 1);
    }

    // A per-session limit overrides the process-wide one.
    SetDefaultHttpStageLimit(30s);
    log.Clear();
    server.SetConnectFault(ConnectFault::None);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(Fetch<TextGet>(Port(server), "/stall", [](TextGet& s) { s.SetStageLimit(200ms); }));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
    EXPECT_EQ(log.CountContaining(LogLevel::Error, "Read error: "), 1) << log.Dump();
}

// A lookup that answers just as its limit passes (both ready when the I/O
// thread comes round): the request either fails or goes on, never both; a
// request reported failed sends nothing.
TEST_F(SessionTest, ALookupAnsweringAtItsLimitSendsNothingOnceFailed)
{
    StandInHttpServer server;
    server.Route("POST", "/form", Reply{});
    boost::asio::io_context io;
    auto work = boost::asio::make_work_guard(io);
    std::thread ioThread([&io] { io.run(); });
    struct Join {
        decltype(work)& guard;
        std::thread& thread;
        ~Join()
        {
            guard.reset();
            thread.join();
        }
    } join{work, ioThread};
    {
        std::lock_guard lock(gLookupMutex);
        gLookupHeld = true;
        gLookupsStarted = gLookupsAnswered = 0;
    }

    std::promise<bool> delivered;
    auto session = TextPost::Create(io, IoManager::GetInstance().GetSslContext(),
                                    [&](TextPost::Result result) { delivered.set_value(result.has_value()); });
    session->SetStageLimit(1s);
    session->SetBody("csrf=secret");
    std::weak_ptr<TextPost> weak = session;
    session->run("localhost", Port(server), "/form", 11);
    session.reset();
    {
        std::unique_lock lock(gLookupMutex);
        ASSERT_TRUE(gLookupChanged.wait_for(lock, 5s, [] { return gLookupsStarted == 1; }));
    }
    // The I/O thread is busy while the limit passes and the answer comes.
    boost::asio::post(io, [] {
        std::this_thread::sleep_for(1500ms);
        std::unique_lock lock(gLookupMutex);
        gLookupHeld = false;
        gLookupChanged.notify_all();
        gLookupChanged.wait_for(lock, 5s, [] { return gLookupsAnswered == 1; });
        lock.unlock();
        std::this_thread::sleep_for(100ms);  // the answer is queued behind this handler
    });

    auto future = delivered.get_future();
    ASSERT_EQ(future.wait_for(5s), std::future_status::ready);
    const bool answered = future.get();
    ASSERT_TRUE(WaitUntil([&] { return weak.expired(); }, 5s)) << log.Dump();
    if (!answered) { EXPECT_TRUE(server.Requests().empty()) << "sent after the caller was told it failed"; }
}

TEST_F(SessionTest, PeersAreVerified)
{
    StandInHttpServer server;
    server.Route("GET", "/", Reply{});
    server.SetConnectFault(ConnectFault::UntrustedCert);
    EXPECT_FALSE(Get(server, "/"));
    EXPECT_EQ(log.CountContaining(LogLevel::Error, "SSL Handshake error for 127.0.0.1: "), 1) << log.Dump();
    EXPECT_TRUE(server.Requests().empty());
}

TEST_F(SessionTest, ThrowingCompletionIsContained)
{
    StandInHttpServer server;
    server.Route("GET", "/", Reply{});
    auto& io = IoManager::GetInstance();
    std::atomic<int> calls{0};
    auto session = TextGet::Create(io.GetIoContext(), io.GetSslContext(), [&](TextGet::Result) {
        ++calls;
        throw std::runtime_error("boom");
    });
    session->run("127.0.0.1", Port(server), "/", 11);
    WaitUntil([&] { return log.Contains(LogLevel::Error, "HTTP completion threw: boom"); });
    EXPECT_TRUE(log.Contains(LogLevel::Error, "HTTP completion threw: boom")) << log.Dump();
    EXPECT_EQ(calls, 1);
}

TEST_F(SessionTest, WaitingNeedsNoPoolThread)
{
    StandInHttpServer server;
    server.Route("GET", "/", Reply{.body = "ok"});
    // Every pool thread waits for a request of its own: with completions
    // on the pool this could never finish. Test builds forbid such waits
    // (PoolWaitCheck); the program, where this still must hold, only waits.
    PoolWaitCheck::AbortOnPoolWait(false);
    struct Restore {
        ~Restore() { PoolWaitCheck::AbortOnPoolWait(true); }
    } restore;
    std::latch allStarted(4);
    std::vector<std::promise<bool>> done(4);
    for (auto& promise : done) {
        boost::asio::post(GetSharedThreadPool(), [&] {
            allStarted.arrive_and_wait();
            HttpRequest request;
            request.url = Url("127.0.0.1", server.Port(), "/");
            const auto response = HttpClient::Send(request, 5s);
            promise.set_value(response && response->body == "ok");
        });
    }
    for (auto& promise : done) {
        auto future = promise.get_future();
        ASSERT_EQ(future.wait_for(10s), std::future_status::ready);
        EXPECT_TRUE(future.get());
    }

    // A session waited for the same way.
    auto& io = IoManager::GetInstance();
    auto session = TextGet::Create(io.GetIoContext(), io.GetSslContext(), nullptr);
    const auto result = session->RunAndWait("127.0.0.1", Port(server), "/", 11, 5s);
    ASSERT_TRUE(result);
    EXPECT_EQ((*result)->body(), "ok");
}

TEST_F(SessionTest, WaitingIsBoundedAndRefusedOnTheIoThread)
{
    StandInHttpServer server;
    server.Route("GET", "/slow", Reply{.stall = true});
    SetDefaultHttpStageLimit(30s);
    HttpRequest request;
    request.url = Url("127.0.0.1", server.Port(), "/slow");
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(HttpClient::Send(request, 200ms));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
    EXPECT_TRUE(log.Contains(LogLevel::Error, "No answer from 127.0.0.1:" + Port(server) + "/slow within 200 ms"));

    std::promise<bool> onIo;
    boost::asio::post(IoManager::GetInstance().GetIoContext(),
                      [&] { onIo.set_value(HttpClient::Send(request, 5s).has_value()); });
    auto future = onIo.get_future();
    ASSERT_EQ(future.wait_for(10s), std::future_status::ready);
    EXPECT_FALSE(future.get());
    EXPECT_TRUE(log.Contains(
        LogLevel::Error, "A request to 127.0.0.1:" + Port(server) + "/slow must not be waited for on the I/O thread"));
}

TEST_F(SessionTest, ClientMapsTheResponseRecord)
{
    StandInHttpServer server;
    server.Route(
        "GET", "/cookies",
        Reply{
            .status = 200, .headers = {{"Set-Cookie", "a=1"}, {"Set-Cookie", "b=2"}, {"X-Kind", "k"}}, .body = "body"});
    server.Route("GET", "/moved", Reply{.status = 302, .headers = {{"Location", "/cookies"}}});
    server.Route("GET", "/odd", Reply{.status = 399});
    server.Route("GET", "/echo", [](const RecordedRequest& r) { return Reply{.body = r.body}; });

    HttpRequest request;
    request.url = Url("127.0.0.1", server.Port(), "/cookies");
    auto response = HttpClient::Send(request, 5s);
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, http::status::ok);
    EXPECT_EQ(response->statusCode, 200);
    EXPECT_EQ(response->reason, "OK");
    EXPECT_EQ(response->headers.at("Set-Cookie"), "b=2");
    EXPECT_EQ(response->headers.at("X-Kind"), "k");
    EXPECT_EQ(response->body, "body");

    request.url = Url("127.0.0.1", server.Port(), "/moved");
    request.followRedirects = false;
    response = HttpClient::Send(request, 5s);
    ASSERT_TRUE(response);
    EXPECT_EQ(response->statusCode, 302);
    EXPECT_EQ(response->headers.at("Location"), "/cookies");

    request.url = Url("127.0.0.1", server.Port(), "/odd");
    response = HttpClient::Send(request, 5s);
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, http::status::unknown);
    EXPECT_EQ(response->statusCode, 399);

    // A GET with a body sends it; headers by field and by name, the query.
    request.url = Url("127.0.0.1", server.Port(), "/echo", {{"q", "a b"}});
    request.body = "payload";
    request.SetHeader(http::field::accept, "text/plain");
    request.SetHeaderByName("sec-fetch-mode", "cors");
    response = HttpClient::Send(request, 5s);
    ASSERT_TRUE(response);
    EXPECT_EQ(response->body, "payload");
    const auto echoed = server.Requests().back();
    EXPECT_EQ(echoed.target, "/echo?q=a%20b");
    EXPECT_EQ(echoed.Header("Content-Length"), "7");
    EXPECT_EQ(echoed.Header("Accept"), "text/plain");
    EXPECT_EQ(echoed.Header("sec-fetch-mode"), "cors");

    // The port alone chooses TLS: an "http" URL on another port than 80 is sent over TLS.
    Url parsed;
    ASSERT_TRUE(parsed.Parse("http://127.0.0.1:" + std::to_string(server.Port()) + "/cookies"));
    request = HttpRequest{.url = parsed};
    response = HttpClient::Send(request, 5s);
    ASSERT_TRUE(response);
    EXPECT_EQ(response->body, "body");

    // Failures reach the callback as an empty optional, on the pool.
    request.url = Url("127.0.0.1", server.Port(), "/missing");
    std::promise<std::optional<HttpResponse>> promise;
    HttpClient::SendAsync(request, [&](std::optional<HttpResponse> r) { promise.set_value(std::move(r)); });
    EXPECT_FALSE(promise.get_future().get());
}

}  // namespace
