#include "BiliLiveCommandInteractWord.h"

#include "GiftValues.h"
#include "LogThrottle.h"
#include "Logger.h"
#include "UinfoJson.h"

bool BiliLiveCommandInteractWord::Parse(const simdjson::dom::element& root)
{
    Reset();

    simdjson::dom::object data;
    if (root["data"].get_object().get(data)) {
        LOG_THROTTLED(LogLevel::Error, "Failed to parse data from message");
        return false;
    }
    simdjson::dom::object uinfo;
    if (data["uinfo"].get_object().get(uinfo)) {
        LOG_THROTTLED(LogLevel::Error, "Failed to parse uinfo from message");
        return false;
    }
    std::uint64_t msgType = 0;
    if (const auto error = data["msg_type"].get_uint64().get(msgType)) {
        LOG_THROTTLED(LogLevel::Error, "{}", simdjson::error_message(error));
        return false;
    }
    // Kinds beyond int range are unknown kinds all the same.
    msgType_ = GiftValues::ToInt32(msgType);
    if (!UinfoJson::Read(data, uinfo, user_, false)) return false;
    Execute();
    return true;
}

void BiliLiveCommandInteractWord::LogUnknownType() const
{
    LOG_THROTTLED(LogLevel::Error, "{}: {}", "megType", msgType_);
}
