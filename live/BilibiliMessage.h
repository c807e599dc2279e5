#pragma once

// The danmaku sender: posts one danmaku to the platform's "/msg/send" as the
// logged-in robot account (a signed form) into the room of the robot run it
// was queued in. Called by the outgoing queue's send thread only, one post
// at a time: each waits on that thread for its back-off, for a refresh of
// the signing key that is out, and for the platform's answer (at most
// kAnswerWait), so that the queue's gap lies between the posts as they are
// answered and the posts leave in the queue's order. After its waits a post
// goes out only while its run goes on (RobotRun::WhileGoingOn); otherwise it
// is dropped, and told so. A post refused for its signing key (-352, the
// platform changed its keys) is signed again with the key the account
// gives now and posted once more. Refused posts raise a back-off: the next
// post first waits as many seconds as posts have been refused in a row, at
// most 10; an accepted post clears it.

#include "DanmuQueueItem.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>

class Url;

class BilibiliMessage {
public:
    using Sleeper = std::function<void(std::chrono::seconds)>;
    static constexpr std::int32_t kMaxWaitedTime = 10;
    // How long the send thread waits for a post's answer; a later answer
    // still moves the back-off, but the post counts as not taken.
    static constexpr std::chrono::seconds kAnswerWait{10};

    static BilibiliMessage& GetInstance();
    // The program uses GetInstance(); tests make senders of their own with a
    // sleeper that records the back-off instead of sleeping.
    explicit BilibiliMessage(Sleeper sleeper = {});

    // Posts `item` into its run's room after the back-off and the key. True
    // when the platform took it; false when it was dropped (no run, or its
    // run ended during the waits), refused, or not answered in time.
    bool SendMessageToBili(const DanmuQueueItem& item);
    // The answer of one post: the body, or empty when the request failed.
    // Runs on a worker-pool thread.
    void OnSendResponse(const std::optional<std::string>& body);

    // Seconds the next post waits first.
    std::int32_t GetWaitedTime() const { return waitedTime_->load(); }

private:
    // What the platform made of one post.
    enum class Answer {
        Taken,
        KeyRefused,  // -352: signed with a key the platform no longer takes
        Refused,     // any other refusal
        Unread,      // an answer that is no JSON object
        None,        // no response
    };

    // Starts the post signed with `mixKey` while the item's run goes on; its
    // answer, or nothing when the run had ended (nothing was sent).
    std::optional<std::future<Answer>> Post(const Url& url, const DanmuQueueItem& item, const std::string& mixKey);
    static Answer HandleAnswer(std::atomic<std::int32_t>& waitedTime, const std::optional<std::string>& body);

    Sleeper sleep_;
    // Shared with the completions of pending posts, which may outlive a test's sender.
    std::shared_ptr<std::atomic<std::int32_t>> waitedTime_;
};
