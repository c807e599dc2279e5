#include "BilibiliMessage.h"

#include "BiliRequestHeader.h"
#include "Clock.h"
#include "Config.h"
#include "IoManager.h"
#include "LogThrottle.h"
#include "Logger.h"
#include "PlatformRequest.h"
#include "PostSession.h"
#include "RobotHooks.h"
#include "WbiSign.h"

#include <nlohmann/json.hpp>

#include <future>
#include <map>
#include <thread>

namespace http = boost::beast::http;
using TextPost = PostSession<http::string_body, http::string_body>;

BilibiliMessage& BilibiliMessage::GetInstance()
{
    static BilibiliMessage* instance = new BilibiliMessage();  // lives until the process ends
    return *instance;
}

BilibiliMessage::BilibiliMessage(Sleeper sleeper)
    : sleep_(sleeper ? std::move(sleeper) : Sleeper([](std::chrono::seconds s) { std::this_thread::sleep_for(s); })),
      waitedTime_(std::make_shared<std::atomic<std::int32_t>>(0))
{
}

bool BilibiliMessage::SendMessageToBili(const DanmuQueueItem& item)
{
    // The platform's live API host ("endpoints.json"), path "/msg/send".
    const Url url = PlatformRequest::LiveApi("/msg/send");
    LOG_DEBUG("{}: {}", "url.ToString()", url.ToString());

    auto& io = IoManager::GetInstance();
    auto session =
        TextPost::Create(io.GetIoContext(), io.GetSslContext(), [waitedTime = waitedTime_](TextPost::Result result) {
            std::optional<std::string> body;
            if (result) body = std::move((*result)->body());
            HandleAnswer(*waitedTime, body);
        });

    // Back-off after refused posts; only this (send) thread waits.
    if (const std::int32_t waited = waitedTime_->load(); waited > 0) sleep_(std::chrono::seconds(waited));

    // The key is waited for here, on the send thread, when its refresh is out
    // (at most the account request's limit): the queue's gap then lies
    // between the posts as they leave, and they leave in the queue's order.
    auto keyAnswer = std::make_shared<std::promise<std::string>>();
    auto keyFuture = keyAnswer->get_future();
    WithWbiMixKey([keyAnswer](const std::string& mixKey) { keyAnswer->set_value(mixKey); });
    const std::string mixKey = keyFuture.get();
    // A stop while the key was refreshed: the queue dropped what it held, this post goes too.
    if (!RobotHooks::RobotIsRunning()) {
        LOG_THROTTLED(LogLevel::Warning, "Robot is not running, skipping message: {}", item.text);
        return true;
    }

    auto& config = Config::GetInstance();
    const std::uint64_t roomId = config.GetRoomId();
    const std::string csrf = BiliRequestHeader::GetInstance().GetCookie().GetBiliJct();
    const auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(Clock::Get().Now().time_since_epoch()).count();
    const std::map<std::string, std::string> form{
        {"bubble", "0"},
        {"msg", item.text},
        {"color", "16777215"},
        {"mode", "1"},
        {"room_type", "0"},
        {"jumpfrom", "85001"},
        {"reply_mid", std::to_string(item.replyMid)},
        {"reply_attr", "0"},
        {"replay_dmid", ""},
        {"statistics", R"({"appId":100,"platform":5})"},
        {"fontsize", "25"},
        {"rnd", std::to_string(seconds)},
        {"roomid", std::to_string(roomId)},
        {"csrf", csrf},
        {"csrf_token", csrf},
    };

    session->SetHeaderByName("Host", url.GetHost());
    BiliRequestHeader::GetInstance().Apply(*session, BiliRequestKind::LiveFormPost, roomId);
    session->SetBody(BuildWbiQuery(form, mixKey));
    session->run(url.GetHost(), std::to_string(url.GetPort()), "/msg/send", 11);
    return true;
}

void BilibiliMessage::OnSendResponse(const std::optional<std::string>& body) { HandleAnswer(*waitedTime_, body); }

void BilibiliMessage::HandleAnswer(std::atomic<std::int32_t>& waitedTime, const std::optional<std::string>& body)
{
    if (!body) {
        LOG_ERROR("Failed to get response");
        return;
    }
    try {
        auto roomInfoJson = nlohmann::json::parse(*body);
        LOG_DEBUG("{}: {}", "roomInfoJson.dump(-1)", roomInfoJson.dump(-1));
        const auto& code = roomInfoJson["code"];
        if (code.is_number() && code == 0) {
            waitedTime = 0;
            return;
        }
        LOG_ERROR("{}: {}", "roomInfoJson[\"message\"].dump(4)", roomInfoJson["message"].dump(4));
        if (++waitedTime > kMaxWaitedTime) {
            LOG_WARNING("waitedTime exceeded maximum, resetting to 10");
            waitedTime = kMaxWaitedTime;
        }
    } catch (const std::exception& e) {
        LOG_ERROR("{}: {}", "e.what()", e.what());
        waitedTime = 0;
    }
}
