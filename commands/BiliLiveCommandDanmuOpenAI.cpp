// The AI reply: a danmaku holding the wake word goes to the maker's chat
// service; the answer comes back later and is queued as a reply to the viewer.

#include "BiliLiveCommandDanmu.h"

#include "BiliRequestHeader.h"
#include "CommandOutput.h"
#include "Config.h"
#include "LogThrottle.h"
#include "Logger.h"

#include <nlohmann/json.hpp>

#include <algorithm>

void BiliLiveCommandDanmu::HandleOpenAI(const std::string& text, const User& user)
{
    Config& config = Config::GetInstance();
    if (!config.GetIsOpenAIEnable()) return;
    // The robot never answers its own danmaku.
    if (user.GetUid() == BiliRequestHeader::GetInstance().GetCookie().GetDedeUserID()) return;

    CommandSinks::ChatRequest request;
    request.uid = config.GetRobotUID();
    request.userName = user.GetUname();
    request.roomId = std::to_string(config.GetRoomId());
    request.systemPrompt = config.GetOpenAISystemPrompt();
    request.wakeWord = config.GetOpenAIWakeWord();
    request.content = text;
    const std::uint64_t viewerUid = user.GetUid();
    const bool sent = CommandSinks::SendChat(
        request, [viewerUid](std::optional<CommandSinks::ChatReply> reply) { OnOpenAIReply(reply, viewerUid); });
    if (!sent) LOG_THROTTLED(LogLevel::Warning, "No chat service connected; AI reply skipped for {}", user.GetUname());
}

void BiliLiveCommandDanmu::OnOpenAIReply(const std::optional<CommandSinks::ChatReply>& reply, std::uint64_t viewerUid)
{
    if (!reply) return;
    if (reply->code != 200) {
        LOG_THROTTLED(LogLevel::Warning, "Async chat failed: Code={}, Message={}", reply->code, reply->message);
        return;
    }
    nlohmann::json data;
    try {
        data = nlohmann::json::parse(reply->data);
    } catch (const nlohmann::json::exception& e) {
        LOG_THROTTLED(LogLevel::Error, "Failed to parse AI response data: {}", e.what());
        return;
    }
    if (!data.is_object()) return;
    const auto content = data.find("ai_content");
    if (content == data.end() || !content->is_string()) return;
    std::string answer = content->get<std::string>();
    std::replace(answer.begin(), answer.end(), '\n', ' ');
    CommandOutput::Say(answer, viewerUid);
}
