#pragma once

// The packet codec of the live message stream. A WebSocket frame holds packets
// back to back; a packet is a 16-byte big-endian header and a body that is one
// JSON text or a zlib/brotli stream of further packets. Stateless: every
// function is static and may run on any thread. It reaches nothing outside:
// whoever wants every text of a frame (the log uploader) passes a sink.

#include "CodecTuning.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <vector>

// The operation values the program itself uses; any other operation is
// decoded as a message packet.
enum class PacketOperation : uint32_t {
    Heartbeat = 2,
    HeartbeatReply = 3,
    Auth = 7,
    AuthReply = 8,
};

// Packet header in host order.
struct PacketHeader {
    uint32_t totalSize = 0;   // whole packet, header included
    uint16_t headerSize = 0;  // 16 when sent; not consulted on receipt
    uint16_t version = 0;     // 0/1 JSON text, 2 zlib, 3 brotli
    uint32_t operation = 0;
    uint32_t sequence = 0;
};

class BiliApiUtil {
public:
    // The kind of a live message, found from its "cmd" name.
    enum class LiveCommand : int {
        None = 0,     // no "cmd" name
        Unknown = 1,  // a name the program does not handle
        Danmu = 2,
        InteractWord = 3,
        InteractWordV2 = 4,
        OnlineRankV3 = 5,
        GuardBuy = 6,
        SuperChat = 7,
        SendGift = 8,
        SendGiftV2 = 9,
        EntryEffect = 10,
        Live = 11,
        Preparing = 12,
        RedPocketStart = 13,
        RedPocketEnd = 14,
        AnchorLotStart = 15,
        AnchorLotEnd = 16,
        PKStart = 17,
        PKStartNew = 18,
        PKEnd = 19,
    };
    static constexpr int kFirstHandledKind = 2;
    static constexpr int kLastHandledKind = 19;

    // One decoded message: its kind and its JSON text.
    using Message = std::tuple<LiveCommand, std::string>;

    static constexpr std::size_t kHeaderSize = 16;
    // Outside input is bounded: one decompressed body may not exceed this
    // many bytes, compressed bodies nest at most this deep, and all bodies
    // decompressed for one frame together stay within the frame budget.
    static constexpr std::size_t kMaxDecompressedBody = 16u << 20;
    static constexpr std::size_t kMaxFrameDecompressed = 64u << 20;
    static constexpr int kMaxNesting = 4;
    // One message (a JSON text) may not exceed this many bytes: the
    // platform's largest are a few KB. A longer one is skipped whole, before
    // anything reads it, and counted in a line written at most once a second.
    static constexpr std::size_t kMaxMessage = 64u << 10;

    // What the frame's own packets (not those inside compressed bodies) say
    // about the connection, for the session.
    struct FrameControl {
        std::optional<std::string> authReply;  // the body of the first auth reply (op 8)
        bool heartbeatReply = false;           // a heartbeat reply (op 3) came
        // The frame holds a whole packet the live server sends (a heartbeat
        // reply, a message or an auth reply, of a known body encoding): only
        // such a frame is a sign of the connection, bytes that hold none are not.
        bool livePacket = false;
    };

    // Sees every JSON text of a frame, of any kind (0 and 1 included), with
    // its "cmd" name (empty when it has none). Called on the decoding thread
    // and on TBB workers at once; both views last for the call only.
    using TextSink = std::function<void(std::string_view cmd, std::string_view text)>;

    // Writes one packet (header and body) into `out`, replacing its contents.
    static bool Pack(std::string_view body, uint32_t operation, std::vector<uint8_t>& out);

    // Splits one received frame into its messages, decompressing nested
    // bodies. Returns only messages of a handled kind (2 to 19), in no fixed
    // order. Every JSON text found is first handed to `sink` (may be empty).
    // With `control`, the frame's auth and heartbeat replies are noted there
    // before any body is decoded (so also when the sink throws).
    static std::vector<Message> Unpack(std::span<const uint8_t> bytes, const TextSink& sink, CodecTuning tuning = {},
                                       FrameControl* control = nullptr);

    // The kind of one JSON text by its first "cmd":"<name>".
    static LiveCommand GetLiveCommand(std::string_view text);
    // That first name; none when the text has no complete "cmd":"<name>".
    static std::optional<std::string_view> FindCommandName(std::string_view text);
    // The kind of a "cmd" name.
    static LiveCommand KindOfName(std::string_view name);

    // Reads the header at `offset`; at least 16 bytes must remain there.
    static PacketHeader ReadHeader(std::span<const uint8_t> bytes, uint32_t offset);

    struct DecodeState;  // per-frame budget and sink, shared by the nested decoders

private:
    // One JSON body as a message of any kind, handed to the sink first.
    static Message UnpackBodyPlain(std::span<const uint8_t> bytes, uint32_t start, uint32_t end,
                                   const DecodeState& state);
    static std::vector<Message> UnpackAll(std::span<const uint8_t> bytes, DecodeState& state, int depth,
                                          FrameControl* control = nullptr);
    static std::vector<Message> UnpackBodyZlib(std::span<const uint8_t> bytes, uint32_t start, uint32_t end,
                                               DecodeState& state, int depth);
    static std::vector<Message> UnpackBodyBrotli(std::span<const uint8_t> bytes, uint32_t start, uint32_t end,
                                                 DecodeState& state, int depth);
};

// Hashes std::string and std::string_view alike, so a name is looked up
// without copying it.
struct CommandNameHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view name) const { return std::hash<std::string_view>{}(name); }
};

// "cmd" name to kind for the 18 handled names; built before main, never changed.
extern const std::unordered_map<std::string, BiliApiUtil::LiveCommand, CommandNameHash, std::equal_to<>>
    kLiveCommandTable;
