#pragma once

// Shared by the live session and robot tests: the stand-in live stream wired
// into the platform settings, a fake presence hook, commands that record
// what reaches the parsing pool, and a session running on a thread of its own.

#include "BiliLiveCommandBase.h"
#include "BiliLiveSession.h"
#include "BiliRequestHeader.h"
#include "BilibiliConfig.h"
#include "Endpoints.h"
#include "EntityPool.h"
#include "StandInLiveServer.h"
#include "WaitUntil.h"
#include "WbiSign.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace live_test {

using namespace std::chrono_literals;

inline constexpr std::uint64_t kRoomId = 22608112;
inline constexpr std::uint64_t kRobotUid = 4242;
inline const std::string kMixKey = "ea1db124af3c7062474693fa704f4ff8";

// Waits on a condition with a deadline; every record below uses one.
template <typename T>
class Recorder {
public:
    void Add(T item)
    {
        {
            std::lock_guard lock(mutex_);
            items_.push_back(std::move(item));
        }
        changed_.notify_all();
    }
    std::vector<T> Items() const
    {
        std::lock_guard lock(mutex_);
        return items_;
    }
    bool WaitForCount(size_t count, std::chrono::milliseconds timeout = 10s) const
    {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return items_.size() >= count; });
    }

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<T> items_;
};

// One text the session handed to its received-text hook, with its "cmd" name.
struct ReceivedText {
    std::string cmd;
    std::string text;
};

struct PresenceReport {
    BiliLiveSession::PresenceAction action;
    std::uint64_t uid;
    std::string roomId;
};

// Records every message a command received: its kind and its minified JSON.
struct ParsedMessage {
    BiliApiUtil::LiveCommand kind;
    std::string json;
};

class RecordingCommand final : public BiliLiveCommandBase {
public:
    RecordingCommand(LiveCommand kind, std::shared_ptr<Recorder<ParsedMessage>> sink)
        : kind_(kind),
          sink_(std::move(sink))
    {
    }
    std::string ToString() const override { return json_; }
    bool Parse(const simdjson::dom::element& root) override
    {
        json_ = simdjson::minify(root);
        Execute();
        return true;
    }
    void Execute() override { sink_->Add({kind_, json_}); }
    LiveCommand GetCommandType() const override { return kind_; }

private:
    const LiveCommand kind_;
    std::shared_ptr<Recorder<ParsedMessage>> sink_;
    std::string json_;
};

inline void SetAccountCookie(bool loggedIn)
{
    const nlohmann::json cookie =
        loggedIn ? nlohmann::json{{"buvid3", "B3-XYZ"},        {"buvid4", "B4"}, {"SESSDATA", "sess"},
                                  {"bili_jct", "jct123"},      {"sid", "sid1"},  {"DedeUserID", "160148624"},
                                  {"DedeUserID__ckMd5", "md5"}}
                 : nlohmann::json{{"buvid3", ""}, {"buvid4", ""},      {"SESSDATA", ""},         {"bili_jct", ""},
                                  {"sid", ""},    {"DedeUserID", "0"}, {"DedeUserID__ckMd5", ""}};
    ASSERT_TRUE(BiliRequestHeader::GetInstance().SetCookieFromJson(cookie));
}

// One session on a thread of its own, as the robot thread runs it.
class RunningSession {
public:
    explicit RunningSession(BiliLiveSession::Options options)
        : session_(std::make_shared<BiliLiveSession>(std::move(options)))
    {
        auto ended = std::make_shared<std::promise<void>>();
        ended_ = ended->get_future();
        thread_ = std::thread([session = session_, ended] {
            session->start();
            ended->set_value();
        });
    }
    ~RunningSession()
    {
        if (session_) session_->stop();
        if (thread_.joinable()) thread_.join();
    }
    BiliLiveSession& Session() { return *session_; }
    // True once start() has returned within `timeout`.
    bool Ended(std::chrono::milliseconds timeout) { return ended_.wait_for(timeout) == std::future_status::ready; }
    // Joins the thread and drops the test's reference; returns what is left.
    std::weak_ptr<BiliLiveSession> JoinAndRelease()
    {
        std::weak_ptr<BiliLiveSession> weak = session_;
        thread_.join();
        session_.reset();
        return weak;
    }

private:
    std::shared_ptr<BiliLiveSession> session_;
    std::thread thread_;
    std::future<void> ended_;
};

// The stand-in stream and platform, the room, the mix key, the account, the
// presence fake and recording commands for DANMU_MSG and INTERACT_WORD.
class LiveStreamTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Endpoints::Get().Set("biliLiveApiHost", "127.0.0.1");
        Endpoints::Get().Set("biliLiveApiPort", live_.Platform().Port());
        SetWbiMixKeyHook([] { return kMixKey; });
        BilibiliConfig::GetInstance().SetRoomId(kRoomId);
        ASSERT_TRUE(BilibiliConfig::GetInstance().HandleAccountReply(
            nlohmann::json{{"code", 0}, {"data", {{"isLogin", true}, {"mid", kRobotUid}, {"uname", "robot"}}}}.dump()));
        SetAccountCookie(true);
        BiliLiveSession::SetPresenceHook([this](BiliLiveSession::PresenceAction action, std::uint64_t uid,
                                                const std::string& roomId, BiliLiveSession::PresenceDone done) {
            presence_->Add({action, uid, roomId});
            done(true);
        });
        BiliLiveSession::SetReceivedTextHook([texts = received_](std::string_view cmd, std::string_view text) {
            texts->Add({std::string(cmd), std::string(text)});
        });
        for (auto kind : {BiliApiUtil::LiveCommand::Danmu, BiliApiUtil::LiveCommand::InteractWord}) {
            EntityPool::GetInstance().SetCreator(
                kind, [kind, sink = parsed_] { return std::make_shared<RecordingCommand>(kind, sink); });
        }
    }
    void TearDown() override
    {
        BiliLiveSession::SetPresenceHook({});
        BiliLiveSession::SetReceivedTextHook({});
        for (auto kind : {BiliApiUtil::LiveCommand::Danmu, BiliApiUtil::LiveCommand::InteractWord})
            EntityPool::GetInstance().SetCreator(kind, {});
        SetWbiMixKeyHook(WbiMixKeySource());
    }

    // Short limits so that nothing in a test waits long.
    static BiliLiveSession::Options FastOptions()
    {
        BiliLiveSession::Options options;
        options.heartbeatInterval = 10s;
        options.authReplyLimit = 5s;
        options.baseReconnectDelay = 50ms;
        options.connectLimit = 5s;
        options.handshakeLimit = 5s;
        options.closeLimit = 1s;
        options.serverListStageLimit = 5s;
        return options;
    }

    size_t Reports(BiliLiveSession::PresenceAction action) const
    {
        size_t count = 0;
        for (const auto& report : presence_->Items()) count += report.action == action;
        return count;
    }

    StandInLiveServer live_{StandInLiveServer::Options{.mixKey = kMixKey}};
    std::shared_ptr<Recorder<PresenceReport>> presence_ = std::make_shared<Recorder<PresenceReport>>();
    std::shared_ptr<Recorder<ParsedMessage>> parsed_ = std::make_shared<Recorder<ParsedMessage>>();
    std::shared_ptr<Recorder<ReceivedText>> received_ = std::make_shared<Recorder<ReceivedText>>();
};

}  // namespace live_test
