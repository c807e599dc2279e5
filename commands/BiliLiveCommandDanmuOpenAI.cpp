// The AI reply: a danmaku holding the wake word goes to the maker's chat
// service; the answer comes back later and is queued as a reply to the viewer.
// At most kChatsAtOnce questions wait for answers at a time, one per viewer;
// a question asked while that is full is not asked (its answer could not
// leave for a long while anyway: the outgoing queue sends one every 1.5 s).

#include "BiliLiveCommandDanmu.h"

#include "BiliRequestHeader.h"
#include "CommandOutput.h"
#include "Config.h"
#include "LogThrottle.h"
#include "Logger.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <memory>
#include <mutex>
#include <set>

namespace {

constexpr std::size_t kChatsAtOnce = 3;

// The viewers whose questions wait for the maker's answer; any thread.
struct WaitingViewers {
    std::mutex mutex;
    std::set<std::uint64_t> uids;
};

WaitingViewers& Waiting()
{
    static auto* const waiting = new WaitingViewers;  // completions may come during the process's end
    return *waiting;
}

// Takes a place for `viewerUid`, given back when the result is destroyed;
// nothing when every place is taken or the viewer holds one.
std::shared_ptr<const std::uint64_t> TakePlace(std::uint64_t viewerUid)
{
    WaitingViewers& waiting = Waiting();
    std::lock_guard lock(waiting.mutex);
    if (waiting.uids.size() >= kChatsAtOnce || !waiting.uids.insert(viewerUid).second) return nullptr;
    return std::shared_ptr<const std::uint64_t>(new std::uint64_t(viewerUid), [](const std::uint64_t* uid) {
        WaitingViewers& waiting = Waiting();
        std::lock_guard lock(waiting.mutex);
        waiting.uids.erase(*uid);
        delete uid;
    });
}

}  // namespace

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
    auto place = TakePlace(viewerUid);
    if (!place) {
        LOG_THROTTLED(LogLevel::Warning,
                      "AI reply skipped for {}: at most {} questions wait for answers at once, one per viewer",
                      user.GetUname(), kChatsAtOnce);
        return;
    }
    // The place goes with the completion: when it has run, or when it is
    // dropped without running.
    const bool sent =
        CommandSinks::SendChat(request, [viewerUid, place](std::optional<CommandSinks::ChatReply> reply) mutable {
            place.reset();
            OnOpenAIReply(reply, viewerUid);
        });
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
