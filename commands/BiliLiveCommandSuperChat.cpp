#include "BiliLiveCommandSuperChat.h"

#include "CommandOutput.h"
#include "Config.h"
#include "DataBase.h"
#include "GiftValues.h"
#include "LogThrottle.h"
#include "Logger.h"

std::string BiliLiveCommandSuperChat::ToString() const
{
    return fmt::format("User: {} 送出了超级聊天, Price: {}元, Message: {}", user_.GetUname(), price_, message_);
}

void BiliLiveCommandSuperChat::Reset()
{
    user_ = User();
    price_ = 0;
    message_.clear();
}

bool BiliLiveCommandSuperChat::Parse(const simdjson::dom::element& root)
{
    Reset();
    simdjson::dom::object data;
    if (root["data"].get(data) != simdjson::SUCCESS) {
        LOG_THROTTLED(LogLevel::Error, "Failed to parse data from message");
        return false;
    }
    try {
        // The first field that cannot be read raises the library's error;
        // the order decides which one is reported.
        auto uname = data["user_info"]["uname"].get_string();
        auto uid = data["uid"].get_uint64();
        auto paid = data["price"].get_uint64();
        auto text = data["message"].get_string();
        user_.SetUid(uid.value());
        user_.SetUname(uname.value());
        price_ = GiftValues::ToUint32(paid.value());
        message_ = text.value();
    } catch (const simdjson::simdjson_error& e) {
        LOG_THROTTLED(LogLevel::Error, "{}", e.what());
        return false;
    }
    Execute();
    return true;
}

void BiliLiveCommandSuperChat::ExecuteForViewer()
{
    if (Config::GetInstance().CanThanksGift())
        CommandOutput::Say(fmt::format("感谢{}送出了{}元的SC", user_.GetUname(), price_), 0);
    // Stored in thousandths of a yuan like every gift price.
    const std::uint64_t thousandths = GiftValues::TotalPrice(price_, 1000);
    if (!DataBase::GetInstance().AddGift("SC", GiftValues::ToInt32(thousandths), 1, user_))
        LOG_THROTTLED(LogLevel::Error, "Failed to add SuperChat to {}", ToString());
}
