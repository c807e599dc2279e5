#include "PbPayload.h"

#include "Base64.h"
#include "LogThrottle.h"
#include "Logger.h"

#include <cryptopp/cryptlib.h>
#include <google/protobuf/message_lite.h>

namespace PbPayload {

bool Read(const simdjson::dom::element& root, google::protobuf::MessageLite& message)
{
    simdjson::dom::object data;
    if (root["data"].get(data) != simdjson::SUCCESS) {
        LOG_THROTTLED(LogLevel::Error, "Failed to parse data from message");
        return false;
    }
    std::string_view pb;
    if (data["pb"].get(pb) != simdjson::SUCCESS) {
        LOG_THROTTLED(LogLevel::Error, "Failed to parse pb from message");
        return false;
    }
    std::string bytes;
    try {
        bytes = Base64Decode(pb);
    } catch (const CryptoPP::Exception& e) {
        LOG_THROTTLED(LogLevel::Error, "Crypto++ Base64 解码错误: {}", e.what());
        return false;
    }
    if (!message.ParseFromString(bytes)) {
        LOG_THROTTLED(LogLevel::Error, "Protobuf 解析失败");
        return false;
    }
    return true;
}

}  // namespace PbPayload
