#include "BilibiliMessage.h"

#include "BiliRequestHeader.h"
#include "Clock.h"
#include "IoManager.h"
#include "LogThrottle.h"
#include "Logger.h"
#include "PlatformRequest.h"
#include "PostSession.h"
#include "TextBound.h"
#include "WbiSign.h"

#include <nlohmann/json.hpp>

#include <map>
#include <thread>

namespace http = boost::beast::http;
using TextPost = PostSession<http::string_body, http::string_body>;

namespace {

// The mix key as the signer hands it over: at once while it is fresh, else
// once its refresh answered (at most the account request's limit).
std::string AwaitKey()
{
    auto key = std::make_shared<std::promise<std::string>>();
    auto future = key->get_future();
    WithWbiMixKey([key](const std::string& mixKey) { key->set_value(mixKey); });
    return future.get();
}

// The key to sign again with after `refused` was refused, if the account gives another.
std::optional<std::string> AwaitRenewedKey(const std::string& refused)
{
    auto key = std::make_shared<std::promise<std::optional<std::string>>>();
    auto future = key->get_future();
    WithRenewedWbiMixKey(refused, [key](std::optional<std::string> mixKey) { key->set_value(std::move(mixKey)); });
    return future.get();
}

// The platform's words of a refusal, as a log line shows them (bounded: they come from outside).
std::string RefusalText(const nlohmann::json& answer)
{
    const auto message = answer.find("message");
    if (message == answer.end()) return "(no message)";
    return TextBound::Stored(message->is_string()
                                 ? message->get<std::string>()
                                 : message->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

}  // namespace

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
    const auto dropped = [&item] {
        LOG_THROTTLED(LogLevel::Warning, "Robot is not running, skipping message: {}", item.text);
        return false;
    };
    if (!item.run || !item.run->GoesOn()) return dropped();

    // Back-off after refused posts; only this (send) thread waits.
    if (const std::int32_t waited = waitedTime_->load(); waited > 0) sleep_(std::chrono::seconds(waited));
    // The key is waited for here too: the queue's gap then lies between the
    // posts as they leave, and they leave in the queue's order.
    std::string mixKey = AwaitKey();

    for (bool signedAgain = false;;) {
        // A stop during the waits: the queue dropped what it held, this post goes too.
        auto answer = Post(url, item, mixKey);
        if (!answer) return dropped();
        if (answer->wait_for(kAnswerWait) != std::future_status::ready) {
            LOG_THROTTLED(LogLevel::Error, "The platform did not answer the danmaku post within {} s: {}",
                          kAnswerWait.count(), item.text);
            return false;
        }
        const Answer outcome = answer->get();
        if (outcome != Answer::KeyRefused || signedAgain) return outcome == Answer::Taken;
        // Refused for its key: once more, signed with the one the account gives now.
        const auto renewed = AwaitRenewedKey(mixKey);
        if (!renewed) return false;
        mixKey = *renewed;
        signedAgain = true;
    }
}

std::optional<std::future<BilibiliMessage::Answer>> BilibiliMessage::Post(const Url& url, const DanmuQueueItem& item,
                                                                          const std::string& mixKey)
{
    auto answer = std::make_shared<std::promise<Answer>>();
    auto future = answer->get_future();
    const bool posted = item.run->WhileGoingOn([&] {
        auto& io = IoManager::GetInstance();
        auto session = TextPost::Create(io.GetIoContext(), io.GetSslContext(),
                                        [waitedTime = waitedTime_, answer](TextPost::Result result) {
                                            std::optional<std::string> body;
                                            if (result) body = std::move((*result)->body());
                                            answer->set_value(HandleAnswer(*waitedTime, body));
                                        });
        // Into the room of the run the post was queued in, whatever room is chosen now.
        const std::uint64_t roomId = item.run->RoomId();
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
    });
    if (!posted) return std::nullopt;
    return future;
}

void BilibiliMessage::OnSendResponse(const std::optional<std::string>& body) { HandleAnswer(*waitedTime_, body); }

BilibiliMessage::Answer BilibiliMessage::HandleAnswer(std::atomic<std::int32_t>& waitedTime,
                                                      const std::optional<std::string>& body)
{
    if (!body) {
        LOG_ERROR("Failed to get response");
        return Answer::None;
    }
    try {
        auto answer = nlohmann::json::parse(*body);
        LOG_DEBUG("The danmaku post's answer: {}",
                  answer.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
        const auto& code = answer["code"];
        if (code.is_number() && code == 0) {
            waitedTime = 0;
            return Answer::Taken;
        }
        LOG_ERROR("The platform refused the danmaku post (code {}): {}",
                  code.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace), RefusalText(answer));
        if (++waitedTime > kMaxWaitedTime) {
            LOG_WARNING("waitedTime exceeded maximum, resetting to 10");
            waitedTime = kMaxWaitedTime;
        }
        return code.is_number_integer() && code.get<long long>() == kWbiKeyRefusedCode ? Answer::KeyRefused
                                                                                       : Answer::Refused;
    } catch (const std::exception& e) {
        LOG_ERROR("{}: {}", "e.what()", e.what());
        waitedTime = 0;
        return Answer::Unread;
    }
}
