#include "BiliLiveCommandEntryEffect.h"

#include "CommandOutput.h"
#include "LogThrottle.h"
#include "Logger.h"
#include "UinfoJson.h"

#include <fmt/format.h>

std::string BiliLiveCommandEntryEffect::ToString() const
{
    return fmt::format("User: {0}进入直播间", user_.ToString());
}

bool BiliLiveCommandEntryEffect::Parse(const simdjson::dom::element& root)
{
    user_ = User();

    simdjson::dom::object uinfo;
    if (root["data"]["uinfo"].get_object().get(uinfo)) {
        LOG_THROTTLED(LogLevel::Error, "Failed to parse uinfo from message");
        return false;
    }
    if (!UinfoJson::Read(uinfo, uinfo, user_, true)) return false;
    Execute();
    return true;
}

void BiliLiveCommandEntryEffect::ExecuteForViewer() { CommandOutput::Welcome(user_); }
