#pragma once

// The protobuf payload of a live message: "data"."pb" holds the Base64 text
// (standard alphabet; characters outside it, "=" and line breaks among them,
// are skipped) of one serialized message.

#include <simdjson.h>

#include <string>

namespace google::protobuf {
class MessageLite;
}

namespace PbPayload {

// Decodes the payload of `root` into `message`. On failure logs one ERROR
// line ("Failed to parse data from message", "Failed to parse pb from
// message", "Crypto++ Base64 解码错误: {}" or "Protobuf 解析失败") and
// returns false; the caller hands its command back.
bool Read(const simdjson::dom::element& root, google::protobuf::MessageLite& message);

}  // namespace PbPayload
