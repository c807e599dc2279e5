#pragma once

// Builds the body of one log-ingest call: the lines become a LogBatch
// (agent "Corvalen", level "INFO", module "danmaku", the robot uid and room
// id), serialized, compressed into one zstd frame at level 3, and wrapped in
// a SendLogsRequest that names the compression and the uncompressed size.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

class LogBatchEncoder {
public:
    static constexpr int kZstdLevel = 3;

    // `times` holds one enqueue time (ms since 1970) per line. Empty on a
    // serialization or compression failure.
    static std::optional<std::string> EncodeRequest(const std::vector<std::string>& lines,
                                                    const std::vector<std::int64_t>& times, std::uint64_t uid,
                                                    std::uint64_t roomId);
};
