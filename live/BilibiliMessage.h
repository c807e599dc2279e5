#pragma once

// The danmaku sender: posts one danmaku to the platform's "/msg/send" as the
// logged-in robot account (a signed form) and returns without waiting for
// the answer. A post waits for a refresh of the signing key that is out (on
// the send thread, at most the account request's limit), so that the
// queue's gap stays between the posts; a post whose key comes after the
// robot stopped is dropped, as the queue drops what it holds. Refused posts
// raise a back-off: the next post first waits as many seconds as posts have
// been refused in a row, at most 10; an accepted post clears it. Called by
// the outgoing queue's send thread only.

#include "DanmuQueueItem.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

class BilibiliMessage {
public:
    using Sleeper = std::function<void(std::chrono::seconds)>;
    static constexpr std::int32_t kMaxWaitedTime = 10;

    static BilibiliMessage& GetInstance();
    // The program uses GetInstance(); tests make senders of their own with a
    // sleeper that records the back-off instead of sleeping.
    explicit BilibiliMessage(Sleeper sleeper = {});

    // Waits out the back-off and for the key, then starts the post; always
    // true (the outcome is known only to OnSendResponse).
    bool SendMessageToBili(const DanmuQueueItem& item);
    // The answer of one post: the body, or empty when the request failed.
    // Runs on a worker-pool thread.
    void OnSendResponse(const std::optional<std::string>& body);

    // Seconds the next post waits first.
    std::int32_t GetWaitedTime() const { return waitedTime_->load(); }

private:
    static void HandleAnswer(std::atomic<std::int32_t>& waitedTime, const std::optional<std::string>& body);

    Sleeper sleep_;
    // Shared with the completions of pending posts, which may outlive a test's sender.
    std::shared_ptr<std::atomic<std::int32_t>> waitedTime_;
};
