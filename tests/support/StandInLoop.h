#pragma once

// The part every stand-in server shares: an io_context on a thread of its
// own, an acceptor on 127.0.0.1, the server TLS contexts and the connect
// faults. Each accepted connection that passes the fault runs `Session` as a
// coroutine on the loop thread. Stopping destroys every pending session.

#include "RecordedRequest.h"
#include "StandInTransport.h"

#include <utility>  // before asio/awaitable.hpp, which uses std::exchange without it

#include <boost/asio/awaitable.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <thread>

class StandInLoop {
public:
    // `tls` is null for a plain server, else the context to handshake with.
    using Session = std::function<boost::asio::awaitable<void>(boost::asio::ip::tcp::socket socket,
                                                               boost::asio::ssl::context* tls)>;

    StandInLoop(const StandInOptions& options, Session session);
    ~StandInLoop();
    StandInLoop(const StandInLoop&) = delete;
    StandInLoop& operator=(const StandInLoop&) = delete;

    uint16_t Port() const { return port_; }
    bool Tls() const { return options_.tls; }
    void SetFault(ConnectFault fault) { fault_ = fault; }
    // TCP connections accepted so far, faulted ones included.
    size_t Accepted() const { return accepted_; }
    boost::asio::io_context& Context() { return context_; }

private:
    boost::asio::awaitable<void> AcceptLoop();
    boost::asio::awaitable<void> Start(boost::asio::ip::tcp::socket socket);

    const StandInOptions options_;
    const Session session_;
    std::atomic<ConnectFault> fault_{ConnectFault::None};
    std::atomic<size_t> accepted_{0};
    // The TLS contexts outlive the io_context, whose destruction frees the sessions.
    boost::asio::ssl::context trusted_;
    boost::asio::ssl::context untrusted_;
    boost::asio::io_context context_;
    boost::asio::ip::tcp::acceptor acceptor_;
    uint16_t port_ = 0;
    std::thread thread_;
};

// The request as a stand-in records it, arrived now and parsed.
RecordedRequest Record(const boost::beast::http::request<boost::beast::http::string_body>& message);

// Reads and drops whatever arrives until the peer closes (or the loop stops).
boost::asio::awaitable<void> ReadUntilClosed(auto& stream)
{
    std::array<char, 4096> scratch;
    for (;;) co_await stream.async_read_some(boost::asio::buffer(scratch), boost::asio::use_awaitable);
}
