#include "BiliLiveCommandInteraction.h"

#include "CommandOutput.h"
#include "Config.h"
#include "Logger.h"

#include <fmt/format.h>

void BiliLiveCommandInteraction::Reset()
{
    msgType_ = initialMsgType_;
    user_ = User();
}

std::string BiliLiveCommandInteraction::ToString() const
{
    switch (msgType_) {
    case kEnterRoom:
        return fmt::format("{}进入直播间", user_.ToString());
    case kFollow:
        return fmt::format("{}关注了主播", user_.ToString());
    case kShareRoom:
        return fmt::format("{}分享了直播间", user_.ToString());
    default:
        LogUnknownType();
        return {};
    }
}

void BiliLiveCommandInteraction::Execute()
{
    LOG_DEBUG("{}", ToString());
    Config& config = Config::GetInstance();
    if (user_.GetUid() == 0 || config.IsUidInBlacklist(user_.GetUid())) {
        ReturnToPool();
        return;
    }
    if (msgType_ == kEnterRoom) {
        CommandOutput::Welcome(user_);
        ReturnToPool();
        return;
    }
    // The configured texts are filled by plain substitution: a stray brace in
    // them is sent as written instead of failing the thanks.
    std::string text;
    if (msgType_ == kFollow && config.CanThanksFocus()) {
        text = CommandOutput::FillName(config.GetThanksFocusWord(), user_.GetUname());
        LOG_DEBUG("{}: {}", "message", text);
    } else if (msgType_ == kShareRoom && config.CanThanksShare()) {
        text = CommandOutput::FillName(config.GetThanksShareWord(), user_.GetUname());
        LOG_DEBUG("{}: {}", "message", text);
    }
    const bool paused = config.IsWelcomePaused();
    if (!paused && !text.empty()) {
        CommandOutput::Say(text, 0);
    } else if (paused) {
        LOG_WARNING("感谢消息被暂停，跳过: {}", text);
    } else {
        LOG_DEBUG("感谢消息为空，跳过");
    }
    ReturnToPool();
}
