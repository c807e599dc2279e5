#pragma once

// A scripted HTTP/1.1 server on 127.0.0.1 for tests: TLS with TestPki's
// server certificate (or plain), an ephemeral port, its own thread. Replies
// are scripted per method and path; every request is logged.
//
//   StandInHttpServer server;
//   server.Route("GET", "/x/info", {.status = 200, .headers = {{"Content-Type", "application/json"}}, .body = "{}"});
//   server.Route("POST", "/login", [](const RecordedRequest& r) { return StandInHttpServer::Reply{.body = r.body}; });
//   server.Route("GET", "/slow", {.body = "{}", .until = [&] { return released.load(); }});
//   ... client fetches server.BaseUrl() + "/x/info?mid=1" ...
//   ASSERT_TRUE(server.WaitForRequests(1, std::chrono::seconds(5)));
//   EXPECT_EQ(server.Requests()[0].Query("mid"), "1");
//
// Unrouted requests get 404. Handlers run on the server thread. Keep-alive is
// honoured. The destructor stops the thread and closes every socket.

#include "RecordedRequest.h"
#include "StandInTransport.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class StandInHttpServer {
public:
    struct Reply {
        int status = 200;     // any code, unknown ones (599) included
        FieldList headers{};  // sent in order, repeats kept; Content-Length is added unless given
        std::string body{};
        std::chrono::milliseconds delay{0};  // wait this long before answering
        bool stall = false;                  // read the request, never answer (connection stays open)
        // Answer only once this holds (looked at every few milliseconds, after
        // the delay); the server goes on serving other requests meanwhile.
        std::function<bool()> until{};
        enum class Close {
            No,
            BeforeAnswer,  // close the connection instead of answering
            MidBody,       // send the head (full Content-Length) and half the body, then close
        } closeEarly = Close::No;
    };
    using Handler = std::function<Reply(const RecordedRequest&)>;

    explicit StandInHttpServer(StandInOptions options = {});
    ~StandInHttpServer();
    StandInHttpServer(const StandInHttpServer&) = delete;
    StandInHttpServer& operator=(const StandInHttpServer&) = delete;

    // Replaces any earlier route for the same method and path (path without query).
    void Route(const std::string& method, const std::string& path, Reply reply);
    void Route(const std::string& method, const std::string& path, Handler handler);
    void SetConnectFault(ConnectFault fault);

    uint16_t Port() const;
    std::string Host() const { return "127.0.0.1"; }
    std::string BaseUrl() const;  // "https://127.0.0.1:<port>" ("http://" when plain)

    std::vector<RecordedRequest> Requests() const;  // in arrival order
    // True once at least `count` requests arrived within `timeout`.
    bool WaitForRequests(size_t count, std::chrono::milliseconds timeout) const;
    void ClearRequests();
    size_t Connections() const;  // TCP connections accepted so far

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};
