#include "BiliLiveCommandInteractWordV2.h"

#include "InteractWordV2.pb.h"
#include "LogThrottle.h"
#include "Logger.h"
#include "PbPayload.h"

bool BiliLiveCommandInteractWordV2::Parse(const simdjson::dom::element& root)
{
    Reset();

    Corvalen::InteractWordV2 message;
    if (!PbPayload::Read(root, message)) return false;
    msgType_ = message.msg_type();
    user_.SetUid(message.uid());
    user_.SetUname(message.uname());
    const Corvalen::UserInfo& info = message.user_info();
    if (info.has_guard()) user_.SetGuardLevel(info.guard().level());
    if (info.has_wealth()) user_.SetLevel(info.wealth().level());
    if (info.has_medal_info()) user_.SetMedalLevel(info.medal_info().medal_level());
    Execute();
    return true;
}

void BiliLiveCommandInteractWordV2::LogUnknownType() const
{
    LOG_THROTTLED(LogLevel::Error, "{}: {}", "\"megType Unknown\"", "megType Unknown");
}
