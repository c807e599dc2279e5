#include "PbPayload.h"

#include "Logger.h"

#include <cryptopp/base64.h>
#include <cryptopp/filters.h>
#include <google/protobuf/message_lite.h>

namespace PbPayload {

std::string DecodeBase64(std::string_view text)
{
    std::string bytes;
    CryptoPP::StringSource(reinterpret_cast<const CryptoPP::byte*>(text.data()), text.size(), true,
                           new CryptoPP::Base64Decoder(new CryptoPP::StringSink(bytes)));
    return bytes;
}

bool Read(const simdjson::dom::element& root, google::protobuf::MessageLite& message)
{
    simdjson::dom::object data;
    if (root["data"].get(data) != simdjson::SUCCESS) {
        LOG_ERROR("Failed to parse data from message");
        return false;
    }
    std::string_view pb;
    if (data["pb"].get(pb) != simdjson::SUCCESS) {
        LOG_ERROR("Failed to parse pb from message");
        return false;
    }
    std::string bytes;
    try {
        bytes = DecodeBase64(pb);
    } catch (const CryptoPP::Exception& e) {
        LOG_ERROR("Crypto++ Base64 解码错误: {}", e.what());
        return false;
    }
    if (!message.ParseFromString(bytes)) {
        LOG_ERROR("Protobuf 解析失败");
        return false;
    }
    return true;
}

}  // namespace PbPayload
