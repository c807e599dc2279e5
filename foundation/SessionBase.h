#pragma once

// One HTTP/1.x exchange (plus the redirects it follows) on the shared I/O
// context. The session resolves, connects (plain TCP for port 80 or an
// "http" redirect target, verified TLS otherwise), writes the request, reads
// one whole response and hands the outcome to its completion exactly once:
// the response for a final status 200 to 399 (or the answer status set),
// an empty optional on every failure. Each stage (name lookup, connect, TLS
// handshake, write, read) has its own time limit, 30 s unless set otherwise.
//
// Usage:
//   auto session = GetSession<http::string_body, http::dynamic_body>::Create(
//       io.GetIoContext(), io.GetSslContext(), [](auto result) { ... });
//   session->SetHeader(http::field::accept, "...");
//   session->run("api.example.com", "443", "/path?x=1", 11);
//
// The bodies instantiated in SessionBase.cpp: request text, response text
// (http::string_body) or multi-buffer (http::dynamic_body).

#include "Url.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/dynamic_body.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>

// Process-wide limit of each stage of every request session that sets none
// of its own (30 s; tests shorten it).
std::chrono::milliseconds GetDefaultHttpStageLimit();
void SetDefaultHttpStageLimit(std::chrono::milliseconds limit);

// Where a session's completion runs.
enum class CompletionThread {
    // A thread of the shared worker pool: the completion may block.
    WorkerPool,
    // The shared I/O thread, right when the result is known. The completion
    // must not block and must not wait for another request: use it for
    // completions that only hand the result on (fulfil a promise, post work).
    IoThread,
};

template <class RequestBody, class ResponseBody>
class SessionBase : public std::enable_shared_from_this<SessionBase<RequestBody, ResponseBody>> {
public:
    using Request = boost::beast::http::request<RequestBody>;
    using Response = boost::beast::http::response<ResponseBody>;
    using ResponsePtr = std::shared_ptr<Response>;
    using Result = std::optional<ResponsePtr>;
    // Empty optional: the request failed. An empty completion drops results.
    using Completion = std::function<void(Result)>;

    SessionBase(boost::asio::io_context& ioContext, boost::asio::ssl::context& sslContext, Completion completion);
    virtual ~SessionBase();
    SessionBase(const SessionBase&) = delete;
    SessionBase& operator=(const SessionBase&) = delete;

    // Sets a request field, replacing an earlier value. Before run() only.
    void SetHeader(boost::beast::http::field field, std::string_view value);
    void SetHeaderByName(std::string_view name, std::string_view value);
    void SetMaxRedirects(int maxRedirects) { maxRedirects_ = maxRedirects; }
    void SetFollowRedirects(bool follow) { followRedirects_ = follow; }
    // Limit of each stage; zero or negative means the process-wide default.
    void SetStageLimit(std::chrono::milliseconds limit) { stageLimit_ = limit; }
    void SetCompletionThread(CompletionThread thread) { completionThread_ = thread; }
    // A final status outside 200 to 399 that is the peer's answer rather than
    // a failure (404 of a server saying it holds nothing): its response is
    // delivered as a result too. 0: none.
    void SetAnswerStatus(unsigned status) { answerStatus_ = status; }

    // Starts the exchange and returns at once; `port` "80" means plain HTTP,
    // any other port TLS. `version` is 10 or 11. Call once; the caller may
    // drop its pointer afterwards.
    virtual void run(const std::string& host, const std::string& port, const std::string& target, unsigned version);

    // run(), then waits at most `limit` for the result; the session's own
    // completion is replaced and the result comes straight from the I/O
    // thread, so no pool thread is needed. Empty on failure or time-out.
    // Refused (empty, ERROR) on the shared I/O thread, which it would stall.
    // Not on the shared worker pool either (see PoolWaitCheck).
    Result RunAndWait(const std::string& host, const std::string& port, const std::string& target, unsigned version,
                      std::chrono::milliseconds limit,
                      const std::source_location& caller = std::source_location::current());

protected:
    virtual void on_write(boost::beast::error_code ec, std::size_t bytesTransferred);
    virtual void on_read(boost::beast::error_code ec, std::size_t bytesTransferred);

    Request& request() { return request_; }

private:
    using TlsStream = boost::asio::ssl::stream<boost::beast::tcp_stream>;

    void start_request();
    void on_resolve(boost::beast::error_code ec, boost::asio::ip::tcp::resolver::results_type results);
    void on_connect(boost::beast::error_code ec, boost::asio::ip::tcp::endpoint endpoint);
    void on_handshake(boost::beast::error_code ec);
    void do_write();
    void close();
    void deliver_result(Result result);
    // True when the redirect ends this response's part: followed, or refused
    // (a body bound for another origin) and the run failed.
    bool FollowRedirect(const std::string& location, unsigned status);

    std::chrono::milliseconds StageLimit() const;
    boost::beast::tcp_stream& Lowest();
    std::string HostField() const;
    // Sets Host as the first field; the others keep their order.
    void PutHostFirst(const std::string& host);
    // Runs one handler step; an exception ends the run with a failure.
    template <class Step>
    void Guarded(Step&& step);

    boost::asio::io_context& ioContext_;
    boost::asio::ssl::context& sslContext_;
    // The connection; on TLS it moves into tlsStream_ once connected.
    std::unique_ptr<boost::beast::tcp_stream> plainStream_;
    // Shared with a pending TLS shutdown, which may outlive the connection.
    std::shared_ptr<TlsStream> tlsStream_;
    bool handshakeDone_ = false;
    boost::asio::ip::tcp::resolver resolver_;
    boost::asio::steady_timer resolveLimit_;  // the resolver has no deadline of its own
    boost::beast::flat_buffer buffer_;
    bool useTls_ = true;
    Request request_;
    ResponsePtr response_;
    Url url_;
    int redirectCount_ = 0;
    int maxRedirects_ = 5;
    bool followRedirects_ = true;
    unsigned answerStatus_ = 0;
    std::chrono::milliseconds stageLimit_{0};
    CompletionThread completionThread_ = CompletionThread::WorkerPool;
    Completion completion_;
    std::atomic<bool> completed_{false};
};

extern template class SessionBase<boost::beast::http::string_body, boost::beast::http::string_body>;
extern template class SessionBase<boost::beast::http::string_body, boost::beast::http::dynamic_body>;
