#include "BiliLiveCommandInteraction.h"

#include "CommandOutput.h"
#include "Config.h"
#include "LogThrottle.h"
#include "Logger.h"
#include "TemplateText.h"

#include <fmt/format.h>

void BiliLiveCommandInteraction::Reset()
{
    msgType_ = initialMsgType_;
    user_ = User();
}

std::string BiliLiveCommandInteraction::ToString() const
{
    switch (msgType_) {
    case EnterRoom: return fmt::format("{}进入直播间", user_.ToString());
    case Follow: return fmt::format("{}关注了主播", user_.ToString());
    case ShareRoom: return fmt::format("{}分享了直播间", user_.ToString());
    default: LogUnknownType(); return {};
    }
}

std::string BiliLiveCommandInteraction::RenderThanks(const std::string& pattern) const
{
    // The texts come from the user's settings: a template that does not fit
    // one name (a stray brace, a second placeholder) is reported and skipped
    // rather than allowed to throw.
    auto text = RenderTemplate(pattern, {user_.GetUname()});
    if (!text) {
        LOG_THROTTLED(LogLevel::Error, "Invalid thanks template: {}", pattern);
        return {};
    }
    LOG_DEBUG("{}: {}", "message", *text);
    return *text;
}

void BiliLiveCommandInteraction::Execute()
{
    // The debug line comes first here, so a kind this class does not know is
    // reported whoever sent it; nothing is done for uid 0.
    LOG_DEBUG("{}", ToString());
    if (user_.GetUid() == 0 || IgnoresViewer()) return;
    ExecuteForViewer();
}

void BiliLiveCommandInteraction::ExecuteForViewer()
{
    if (msgType_ == EnterRoom) {
        CommandOutput::Welcome(user_);
        return;
    }
    Config& config = Config::GetInstance();
    std::string text;
    if (msgType_ == Follow && config.CanThanksFocus()) {
        text = RenderThanks(config.GetThanksFocusWord());
    } else if (msgType_ == ShareRoom && config.CanThanksShare()) {
        text = RenderThanks(config.GetThanksShareWord());
    }
    const bool paused = config.IsWelcomePaused();
    if (!paused && !text.empty()) {
        CommandOutput::Say(text, 0);
    } else if (paused) {
        LOG_THROTTLED(LogLevel::Warning, "感谢消息被暂停，跳过: {}", text);
    } else {
        LOG_DEBUG("感谢消息为空，跳过");
    }
}
