#pragma once

// Request records over the request sessions: fill an HttpRequest, receive an
// optional HttpResponse (empty on every failure, including a final status
// outside 200 to 399).

#include "SessionBase.h"
#include "Url.h"

#include <boost/beast/http/field.hpp>
#include <boost/beast/http/status.hpp>
#include <boost/beast/http/verb.hpp>

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <source_location>
#include <string>
#include <utility>
#include <vector>

struct HttpRequest {
    boost::beast::http::verb method = boost::beast::http::verb::get;
    // Host, port (80 plain HTTP, any other TLS), path and query parameters.
    Url url;
    int version = 11;
    std::string body;  // not sent when empty
    int maxRedirects = 5;
    bool followRedirects = true;
    // Header fields in the order they were first set (the session sends Host
    // first, then these); setting a name again replaces its value in place.
    // Names compare without case.
    std::vector<std::pair<std::string, std::string>> headers;
    // Limit of each stage; zero means the process-wide default (30 s).
    std::chrono::milliseconds stageLimit{0};

    void SetHeader(boost::beast::http::field field, std::string value);
    void SetHeaderByName(std::string name, std::string value);
};

struct HttpResponse {
    // The code as the library knows it; unknown for codes it does not know.
    boost::beast::http::status status = boost::beast::http::status::unknown;
    int statusCode = 0;  // as received
    std::string reason;
    // Every field, named as received; a repeated name keeps its last value.
    std::map<std::string, std::string> headers;
    std::string body;
};

class HttpClient {
public:
    using Callback = std::function<void(std::optional<HttpResponse>)>;

    // Returns at once; `callback` is called exactly once, on a worker-pool
    // thread unless `thread` says the I/O thread (then it must not block).
    static void SendAsync(HttpRequest request, Callback callback,
                          CompletionThread thread = CompletionThread::WorkerPool);

    // Sends and waits at most `limit` for the answer; empty on failure or
    // time-out. Needs no worker-pool thread, so pool tasks may call it. Must
    // not be called on the shared I/O thread (refused with an ERROR), nor on
    // the shared worker pool (see PoolWaitCheck).
    static std::optional<HttpResponse> Send(HttpRequest request, std::chrono::milliseconds limit,
                                            const std::source_location& caller = std::source_location::current());
};
