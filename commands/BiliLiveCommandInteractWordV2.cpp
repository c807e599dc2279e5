#include "BiliLiveCommandInteractWordV2.h"

#include "Base64.h"
#include "InteractWordV2.pb.h"
#include "Logger.h"

#include <cryptopp/cryptlib.h>

namespace {

// Standard alphabet; characters outside it (padding included) are skipped.
std::optional<std::string> DecodeBase64(std::string_view text, std::string& error)
{
    try {
        return Base64Decode(text);
    } catch (const CryptoPP::Exception& e) {
        error = e.what();
        return std::nullopt;
    }
}

}  // namespace

bool BiliLiveCommandInteractWordV2::Parse(const simdjson::dom::element& root)
{
    Reset();

    simdjson::dom::object data;
    if (root["data"].get_object().get(data)) {
        LOG_ERROR("Failed to parse data from message");
        ReturnToPool();
        return false;
    }
    std::string_view pb;
    if (data["pb"].get_string().get(pb)) {
        LOG_ERROR("Failed to parse pb from message");
        ReturnToPool();
        return false;
    }
    std::string decodeError;
    const auto bytes = DecodeBase64(pb, decodeError);
    if (!bytes) {
        LOG_ERROR("Crypto++ Base64 解码错误: {}", decodeError);
        ReturnToPool();
        return false;
    }
    Corvalen::InteractWordV2 message;
    if (!message.ParseFromString(*bytes)) {
        LOG_ERROR("Protobuf 解析失败");
        ReturnToPool();
        return false;
    }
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
    LOG_ERROR("{}: {}", "\"megType Unknown\"", "megType Unknown");
}
