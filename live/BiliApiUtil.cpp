#include "BiliApiUtil.h"

#include "LockedContainer.h"
#include "LogThrottle.h"

#include <brotli/decode.h>
#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/parallel_for.h>
#include <boost/iostreams/device/array.hpp>
#include <boost/iostreams/filter/zlib.hpp>
#include <boost/iostreams/filtering_streambuf.hpp>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <exception>
#include <memory>
#include <utility>

using LiveCommand = BiliApiUtil::LiveCommand;

const std::unordered_map<std::string, LiveCommand, CommandNameHash, std::equal_to<>> kLiveCommandTable = {
    {"DANMU_MSG", LiveCommand::Danmu},
    {"INTERACT_WORD", LiveCommand::InteractWord},
    {"INTERACT_WORD_V2", LiveCommand::InteractWordV2},
    {"ONLINE_RANK_V3", LiveCommand::OnlineRankV3},
    {"GUARD_BUY", LiveCommand::GuardBuy},
    {"SUPER_CHAT_MESSAGE", LiveCommand::SuperChat},
    {"SEND_GIFT", LiveCommand::SendGift},
    {"SEND_GIFT_V2", LiveCommand::SendGiftV2},
    {"ENTRY_EFFECT", LiveCommand::EntryEffect},
    {"LIVE", LiveCommand::Live},
    {"PREPARING", LiveCommand::Preparing},
    {"POPULARITY_RED_POCKET_START", LiveCommand::RedPocketStart},
    {"POPULARITY_RED_POCKET_WINNER_LIST", LiveCommand::RedPocketEnd},
    {"ANCHOR_LOT_START", LiveCommand::AnchorLotStart},
    {"ANCHOR_LOT_END", LiveCommand::AnchorLotEnd},
    {"PK_BATTLE_START", LiveCommand::PKStart},
    {"PK_BATTLE_START_NEW", LiveCommand::PKStartNew},
    {"PK_BATTLE_END", LiveCommand::PKEnd},
};

// What one frame may still decompress, and where its texts go; shared by
// every nested decoder of the frame.
struct BiliApiUtil::DecodeState {
    const TextSink& sink;
    const CodecTuning tuning;
    std::atomic<std::size_t> decompressed{0};

    // Reserves `bytes` more of the frame budget; false once it is spent.
    bool Reserve(std::size_t bytes)
    {
        return decompressed.fetch_add(bytes, std::memory_order_relaxed) + bytes <= kMaxFrameDecompressed;
    }
};

namespace {

constexpr std::string_view kCmdPattern = "\"cmd\":\"";
// The operation of a packet that carries live messages.
constexpr uint32_t kMessageOperation = 5;
constexpr std::size_t kJsonPadding = 64;

void PutBigEndian32(uint8_t* out, uint32_t value)
{
    out[0] = static_cast<uint8_t>(value >> 24);
    out[1] = static_cast<uint8_t>(value >> 16);
    out[2] = static_cast<uint8_t>(value >> 8);
    out[3] = static_cast<uint8_t>(value);
}

void PutBigEndian16(uint8_t* out, uint16_t value)
{
    out[0] = static_cast<uint8_t>(value >> 8);
    out[1] = static_cast<uint8_t>(value);
}

uint32_t GetBigEndian32(const uint8_t* in)
{
    return (uint32_t{in[0]} << 24) | (uint32_t{in[1]} << 16) | (uint32_t{in[2]} << 8) | uint32_t{in[3]};
}

uint16_t GetBigEndian16(const uint8_t* in) { return static_cast<uint16_t>((in[0] << 8) | in[1]); }

// One packet found by the walk; its body is [start + 16, end).
struct PacketSpan {
    uint32_t start;
    uint32_t end;
    uint16_t version;
};

bool IsCompressed(uint16_t version) { return version == 2 || version == 3; }

// A whole packet of the kinds the live server sends, in a known body encoding.
bool IsLivePacket(const PacketHeader& header)
{
    const bool sent = header.operation == static_cast<uint32_t>(PacketOperation::HeartbeatReply) ||
                      header.operation == static_cast<uint32_t>(PacketOperation::AuthReply) ||
                      header.operation == kMessageOperation;
    return sent && header.version <= 3;
}

// A decompressed body. Grows without zero-filling: the decoders write every
// byte they keep, so clearing the space first would only cost time (a
// std::vector<uint8_t> clears it on every resize).
class Inflated {
public:
    uint8_t* data() { return bytes_.get(); }
    std::size_t size() const { return size_; }
    std::span<const uint8_t> View() const { return {bytes_.get(), size_}; }

    // New bytes past the old size are left as they are.
    void resize(std::size_t size)
    {
        if (size > capacity_) Grow(std::max(size, capacity_ * 2));
        size_ = size;
    }

private:
    void Grow(std::size_t capacity)
    {
        auto grown = std::make_unique_for_overwrite<uint8_t[]>(capacity);
        if (size_ > 0) std::memcpy(grown.get(), bytes_.get(), size_);
        bytes_ = std::move(grown);
        capacity_ = capacity;
    }

    std::unique_ptr<uint8_t[]> bytes_;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
};

}  // namespace

bool BiliApiUtil::Pack(std::string_view body, uint32_t operation, std::vector<uint8_t>& out)
{
    out.resize(kHeaderSize + body.size());
    PutBigEndian32(out.data(), static_cast<uint32_t>(out.size()));
    PutBigEndian16(out.data() + 4, static_cast<uint16_t>(kHeaderSize));
    PutBigEndian16(out.data() + 6, 1);
    PutBigEndian32(out.data() + 8, operation);
    PutBigEndian32(out.data() + 12, 1);
    std::copy(body.begin(), body.end(), out.begin() + kHeaderSize);
    return true;
}

PacketHeader BiliApiUtil::ReadHeader(std::span<const uint8_t> bytes, uint32_t offset)
{
    const uint8_t* at = bytes.data() + offset;
    PacketHeader header;
    header.totalSize = GetBigEndian32(at);
    header.headerSize = GetBigEndian16(at + 4);
    header.version = GetBigEndian16(at + 6);
    header.operation = GetBigEndian32(at + 8);
    header.sequence = GetBigEndian32(at + 12);
    return header;
}

std::optional<std::string_view> BiliApiUtil::FindCommandName(std::string_view text)
{
    // The first occurrence wins for texts of any length: a plain search beats
    // a parallel one here (see the codec benchmark).
    const std::size_t position = text.find(kCmdPattern);
    if (position == std::string_view::npos) return std::nullopt;
    const std::size_t nameStart = position + kCmdPattern.size();
    const std::size_t nameEnd = text.find('"', nameStart);
    if (nameEnd == std::string_view::npos) return std::nullopt;
    return text.substr(nameStart, nameEnd - nameStart);
}

LiveCommand BiliApiUtil::KindOfName(std::string_view name)
{
    const auto found = kLiveCommandTable.find(name);
    return found == kLiveCommandTable.end() ? LiveCommand::Unknown : found->second;
}

LiveCommand BiliApiUtil::GetLiveCommand(std::string_view text)
{
    const auto name = FindCommandName(text);
    return name ? KindOfName(*name) : LiveCommand::None;
}

BiliApiUtil::Message BiliApiUtil::UnpackBodyPlain(std::span<const uint8_t> bytes, uint32_t start, uint32_t end,
                                                  const DecodeState& state)
{
    // Reserved past the end so the JSON parser can read the text in place
    // instead of copying it into a padded buffer of its own.
    if (end - start > kMaxMessage) {
        LOG_THROTTLED(LogLevel::Warning, "A live message of {} bytes is over the {}-byte bound and was skipped",
                      end - start, kMaxMessage);
        return {LiveCommand::None, {}};
    }
    std::string text;
    text.reserve(end - start + kJsonPadding);
    text.assign(reinterpret_cast<const char*>(bytes.data()) + start, end - start);
    const auto name = FindCommandName(text);
    if (state.sink) state.sink(name.value_or(std::string_view()), text);
    return {name ? KindOfName(*name) : LiveCommand::None, std::move(text)};
}

std::vector<BiliApiUtil::Message> BiliApiUtil::Unpack(std::span<const uint8_t> bytes, const TextSink& sink,
                                                      CodecTuning tuning, FrameControl* control)
{
    DecodeState state{sink, tuning};
    return UnpackAll(bytes, state, 0, control);
}

std::vector<BiliApiUtil::Message> BiliApiUtil::UnpackAll(std::span<const uint8_t> bytes, DecodeState& state, int depth,
                                                         FrameControl* control)
{
    // The walk: record every complete packet; stop at the first one that is
    // malformed, a heartbeat reply, or cut off. Nothing is carried over.
    std::vector<PacketSpan> packets;
    const uint64_t size = bytes.size();
    uint64_t offset = 0;
    bool incomplete = false;
    while (offset < size) {
        if (size - offset < kHeaderSize) {
            incomplete = true;
            break;
        }
        const PacketHeader header = ReadHeader(bytes, static_cast<uint32_t>(offset));
        if (header.totalSize < kHeaderSize) {
            LOG_THROTTLED(LogLevel::Error, "Invalid totalSize");
            break;
        }
        const uint64_t end = offset + header.totalSize;
        if (end > size) {
            incomplete = true;
            break;
        }
        if (control && IsLivePacket(header)) control->livePacket = true;
        // A heartbeat reply is whole (its body is the popularity), but its
        // length does not count the heartbeat body it may echo: nothing after
        // it can be trusted, and nothing after it is missing.
        if (header.operation == static_cast<uint32_t>(PacketOperation::HeartbeatReply)) {
            if (control) control->heartbeatReply = true;
            break;
        }
        if (control && header.operation == static_cast<uint32_t>(PacketOperation::AuthReply) && !control->authReply &&
            header.totalSize - kHeaderSize <= kMaxMessage) {
            control->authReply.emplace(reinterpret_cast<const char*>(bytes.data()) + offset + kHeaderSize,
                                       header.totalSize - kHeaderSize);
        }
        packets.push_back({static_cast<uint32_t>(offset), static_cast<uint32_t>(end), header.version});
        offset = end;
    }
    if (incomplete) LOG_THROTTLED(LogLevel::Warning, "Incomplete packet detected, waiting for more data");

    auto decodeOne = [&](const PacketSpan& packet, std::vector<Message>& out) {
        const uint32_t bodyStart = packet.start + kHeaderSize;
        switch (packet.version) {
        case 0:
        case 1: out.push_back(UnpackBodyPlain(bytes, bodyStart, packet.end, state)); break;
        case 2:
            for (auto& message : UnpackBodyZlib(bytes, bodyStart, packet.end, state, depth))
                out.push_back(std::move(message));
            break;
        case 3:
            for (auto& message : UnpackBodyBrotli(bytes, bodyStart, packet.end, state, depth))
                out.push_back(std::move(message));
            break;
        default: break;  // unknown body encodings are skipped
        }
    };

    std::vector<Message> collected;
    const PacketParallelism mode = state.tuning.packets;
    std::vector<const PacketSpan*> parallel;
    for (const PacketSpan& packet : packets) {
        const bool inParallel = mode == PacketParallelism::EveryPacket ||
                                (mode == PacketParallelism::CompressedOnly && IsCompressed(packet.version));
        if (inParallel)
            parallel.push_back(&packet);
        else
            decodeOne(packet, collected);
    }
    if (parallel.size() == 1 && mode != PacketParallelism::EveryPacket) {
        decodeOne(*parallel.front(), collected);
    } else if (!parallel.empty()) {
        LockedContainer<std::vector<Message>> results;
        tbb::parallel_for(tbb::blocked_range<std::size_t>(0, parallel.size(), 1),
                          [&](const tbb::blocked_range<std::size_t>& range) {
                              std::vector<Message> local;
                              for (std::size_t i = range.begin(); i != range.end(); ++i) decodeOne(*parallel[i], local);
                              results.AddRange(local);
                          });
        for (auto& message : results.TakeAll()) collected.push_back(std::move(message));
    }

    // Kinds 0 and 1 went to the sink only; only handled kinds go on.
    std::erase_if(collected,
                  [](const Message& message) { return static_cast<int>(std::get<0>(message)) < kFirstHandledKind; });
    return collected;
}

std::vector<BiliApiUtil::Message> BiliApiUtil::UnpackBodyZlib(std::span<const uint8_t> bytes, uint32_t start,
                                                              uint32_t end, DecodeState& state, int depth)
{
    if (depth + 1 > kMaxNesting) {
        LOG_THROTTLED(LogLevel::Error, "Compressed body nested deeper than {} levels dropped", kMaxNesting);
        return {};
    }
    Inflated inflated;
    try {
        namespace io = boost::iostreams;
        io::filtering_istreambuf in;
        io::zlib_params params;
        params.window_bits = 15;
        in.push(io::zlib_decompressor(params, 4096));
        in.push(io::array_source(reinterpret_cast<const char*>(bytes.data()) + start, end - start));

        constexpr std::size_t kChunk = 16384;
        for (;;) {
            if (!state.Reserve(kChunk)) {
                LOG_THROTTLED(LogLevel::Error, "Zlib解压缩失败: body exceeds the decompression limit");
                return {};
            }
            const std::size_t used = inflated.size();
            inflated.resize(used + kChunk);
            const std::streamsize got =
                in.sgetn(reinterpret_cast<char*>(inflated.data() + used), static_cast<std::streamsize>(kChunk));
            inflated.resize(used + static_cast<std::size_t>(std::max<std::streamsize>(got, 0)));
            if (inflated.size() > kMaxDecompressedBody) {
                LOG_THROTTLED(LogLevel::Error, "Zlib解压缩失败: body exceeds the decompression limit");
                return {};
            }
            if (got < static_cast<std::streamsize>(kChunk)) break;
        }
    } catch (const std::exception& e) {
        LOG_THROTTLED(LogLevel::Error, "Zlib解压缩失败: {}", e.what());
        return {};
    }
    return UnpackAll(inflated.View(), state, depth + 1);
}

std::vector<BiliApiUtil::Message> BiliApiUtil::UnpackBodyBrotli(std::span<const uint8_t> bytes, uint32_t start,
                                                                uint32_t end, DecodeState& state, int depth)
{
    if (depth + 1 > kMaxNesting) {
        LOG_THROTTLED(LogLevel::Error, "Compressed body nested deeper than {} levels dropped", kMaxNesting);
        return {};
    }
    std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> decoder(
        BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
    if (!decoder) {
        LOG_THROTTLED(LogLevel::Error, "Brotli解压缩失败");
        return {};
    }

    const uint8_t* nextIn = bytes.data() + start;
    std::size_t availableIn = end - start;
    // Decoded straight into the output vector, which grows in steps that
    // are charged to the frame budget before they are made.
    Inflated output;
    std::size_t produced = 0;
    std::size_t step = 4096;
    for (;;) {
        if (produced == output.size()) {
            const std::size_t grow = std::min(step, kMaxDecompressedBody + 1 - output.size());
            if (grow == 0 || !state.Reserve(grow)) {
                LOG_THROTTLED(LogLevel::Error, "Brotli解压缩失败: body exceeds the decompression limit");
                return {};
            }
            output.resize(output.size() + grow);
            step = std::min<std::size_t>(step * 2, 1u << 20);
        }
        uint8_t* nextOut = output.data() + produced;
        std::size_t availableOut = output.size() - produced;
        const BrotliDecoderResult result =
            BrotliDecoderDecompressStream(decoder.get(), &availableIn, &nextIn, &availableOut, &nextOut, nullptr);
        produced = output.size() - availableOut;
        if (result == BROTLI_DECODER_RESULT_SUCCESS) break;  // bytes after the stream's end are ignored
        if (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) continue;
        LOG_THROTTLED(LogLevel::Error, "Brotli解压缩失败");  // a stream error, or the input ended inside the stream
        return {};
    }
    if (produced > kMaxDecompressedBody) {
        LOG_THROTTLED(LogLevel::Error, "Brotli解压缩失败: body exceeds the decompression limit");
        return {};
    }
    output.resize(produced);
    return UnpackAll(output.View(), state, depth + 1);
}
