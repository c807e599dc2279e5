#include "LogBatchEncoder.h"

#include "Ingest.pb.h"

#include <zstd.h>

std::optional<std::string> LogBatchEncoder::EncodeRequest(const std::vector<std::string>& lines,
                                                          const std::vector<std::int64_t>& times, std::uint64_t uid,
                                                          std::uint64_t roomId)
{
    ingest::v1::LogBatch batch;
    batch.set_agent_version("Corvalen");
    batch.mutable_logs()->Reserve(static_cast<int>(lines.size()));
    for (std::size_t i = 0; i < lines.size(); ++i) {
        ingest::v1::LogEntry* entry = batch.add_logs();
        entry->set_timestamp_ms(i < times.size() ? times[i] : 0);
        entry->set_level("INFO");
        entry->set_module("danmaku");
        entry->set_message(lines[i]);
        // The uid is unsigned; the wire field keeps the same 64 bits.
        entry->set_id1(static_cast<std::int64_t>(uid));
        entry->set_id2(static_cast<std::int64_t>(roomId));
    }

    std::string raw;
    if (!batch.SerializeToString(&raw)) return std::nullopt;

    std::string frame(ZSTD_compressBound(raw.size()), '\0');
    const std::size_t compressed = ZSTD_compress(frame.data(), frame.size(), raw.data(), raw.size(), kZstdLevel);
    if (ZSTD_isError(compressed)) return std::nullopt;
    frame.resize(compressed);

    ingest::v1::SendLogsRequest request;
    request.set_compression(ingest::v1::COMPRESSION_ZSTD);
    request.set_payload(std::move(frame));
    request.set_raw_size(static_cast<std::uint32_t>(raw.size()));

    std::string body;
    if (!request.SerializeToString(&body)) return std::nullopt;
    return body;
}
