#pragma once

// GET requests of the platform fetchers, with the body handed on as text.
// Two forms: a completion on the worker pool (it may block and outlives the
// caller's wait), and send-and-wait, whose answer comes straight from the
// I/O thread so that a caller on the worker pool never needs a second pool
// thread to finish its wait.

#include "BiliRequestHeader.h"
#include "Url.h"

#include <chrono>
#include <functional>
#include <future>
#include <optional>
#include <source_location>
#include <string>
#include <vector>

namespace PlatformRequest {

using Headers = BiliRequestHeader::HeaderList;
using BodyHandler = std::function<void(std::optional<std::string> body)>;

// GET `target` on the url's host and port with `headers` (Host aside).
// `onBody` runs once on the worker pool; exceptions it throws are logged.
void Get(const Url& url, const std::string& target, const Headers& headers, BodyHandler onBody);

// The same with a handling that answers true or false: the future holds its
// answer (false when it throws, which is logged). A caller that stops waiting
// leaves the handling to run when the answer comes.
std::future<bool> GetHandled(const Url& url, const std::string& target, const Headers& headers,
                             std::function<bool(const std::optional<std::string>& body)> handle);

// The same, handing on the Set-Cookie values too (in the order received).
struct Reply {
    std::string body;
    std::vector<std::string> setCookies;
};
void GetWithHeaders(const Url& url, const std::string& target, const Headers& headers,
                    std::function<void(std::optional<Reply>)> onReply);

// GET and wait at most `limit`; empty on failure or time-out (the time-out
// is not logged here: each caller has its own text).
struct WaitResult {
    std::optional<std::string> body;
    bool timedOut = false;
};
// Never on the shared worker pool (see PoolWaitCheck).
WaitResult GetAndWait(const Url& url, const std::string& target, const Headers& headers,
                      std::chrono::milliseconds limit,
                      const std::source_location& caller = std::source_location::current());

// The browser header set of a request kind for a room.
Headers For(BiliRequestKind kind, std::uint64_t roomId = 0);

// The platform's hosts ("endpoints.json" keys, real hosts by default).
Url LiveApi(const std::string& path, const Url::ParamList& params = {});
Url Api(const std::string& path, const Url::ParamList& params = {});
Url Passport(const std::string& path, const Url::ParamList& params = {});

}  // namespace PlatformRequest
