#pragma once

// Identity and signature of the log-ingest calls: the machine id names the
// robot account and the room, the signature is an HMAC-SHA256 over the
// machine id and the call's timestamp under the ingest key.

#include <cstdint>
#include <string>
#include <string_view>

namespace IngestSignature {

// Milliseconds since 1970-01-01 00:00 UTC from the program's clock.
std::int64_t NowMillis();

// Lower-case hexadecimal, two digits per byte.
std::string ToHexLower(std::string_view bytes);

// Lower-case hexadecimal SHA-256 of `data`; empty on failure.
std::string Sha256Hex(std::string_view data);

// Lower-case hexadecimal HMAC-SHA256 of `message` under the raw bytes of
// `key`; empty on failure.
std::string HmacSha256Hex(std::string_view key, std::string_view message);

// First 32 hex digits of the SHA-256 of "<uid>|<roomId>" (decimal numbers).
std::string MakeMachineId(std::uint64_t uid, std::uint64_t roomId);

// The "x-signature" value: HMAC of "<machineId>|<timestamp>" under `key`.
std::string Sign(std::string_view key, std::string_view machineId, std::string_view timestamp);

}  // namespace IngestSignature
