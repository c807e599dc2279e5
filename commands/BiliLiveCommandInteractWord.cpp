#include "BiliLiveCommandInteractWord.h"

#include "Logger.h"
#include "SimdjsonErrorName.h"
#include "UinfoJson.h"

#include <algorithm>
#include <limits>

bool BiliLiveCommandInteractWord::Parse(const simdjson::dom::element& root)
{
    Reset();

    simdjson::dom::object data;
    if (root["data"].get_object().get(data)) {
        LOG_ERROR("Failed to parse data from message");
        ReturnToPool();
        return false;
    }
    simdjson::dom::object uinfo;
    if (data["uinfo"].get_object().get(uinfo)) {
        LOG_ERROR("Failed to parse uinfo from message");
        ReturnToPool();
        return false;
    }
    std::uint64_t msgType = 0;
    if (const auto error = data["msg_type"].get_uint64().get(msgType)) {
        LOG_ERROR("{}", simdjson::error_message(error));
        ReturnToPool();
        return false;
    }
    // Kinds beyond int range are unknown kinds all the same.
    msgType_ = static_cast<int>(std::min<std::uint64_t>(msgType, std::numeric_limits<int>::max()));
    std::uint64_t uid = 0;
    if (const auto error = data["uid"].get_uint64().get(uid)) {
        LOG_ERROR("Failed to parse userId: {}", error);
        ReturnToPool();
        return false;
    }
    user_.SetUid(uid);
    if (const auto error = UinfoJson::ReadName(uinfo, user_)) {
        LOG_ERROR("Failed to parse userName: {}", error);
        ReturnToPool();
        return false;
    }
    UinfoJson::ReadLevels(uinfo, user_, false);
    Execute();
    return true;
}

void BiliLiveCommandInteractWord::LogUnknownType() const
{
    LOG_ERROR("{}: {}", "megType", msgType_);
}
