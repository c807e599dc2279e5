#include "BiliApiUtil.h"
#include "LogCapture.h"
#include "ManualClock.h"
#include "PacketBuilder.h"
#include "ScopedClock.h"
#include "SharedFixtures.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>

using namespace PacketBuilder;
using LiveCommand = BiliApiUtil::LiveCommand;

namespace {

const char* kDanmu = R"({"cmd":"DANMU_MSG","info":[[0],"hello",[1,"viewer"]]})";
const char* kGift = R"({"cmd":"SEND_GIFT","data":{"giftName":"小心心","num":1}})";
const char* kLive = R"({"cmd":"LIVE","roomid":1})";
const char* kWatched = R"({"cmd":"WATCHED_CHANGE","data":{"num":1}})";

// Collects every text the codec hands to its sink, with the "cmd" name that
// came with it; any thread.
class TextTap {
public:
    BiliApiUtil::TextSink Sink()
    {
        return [this](std::string_view cmd, std::string_view text) {
            std::lock_guard lock(mutex_);
            offered_.emplace_back(std::string(cmd), std::string(text));
        };
    }
    // The texts, sorted.
    std::vector<std::string> Lines()
    {
        std::vector<std::string> lines;
        for (const auto& [cmd, text] : Offered()) lines.push_back(text);
        std::sort(lines.begin(), lines.end());
        return lines;
    }
    // Name and text pairs, sorted.
    std::vector<std::pair<std::string, std::string>> Offered()
    {
        std::lock_guard lock(mutex_);
        auto sorted = offered_;
        std::sort(sorted.begin(), sorted.end());
        return sorted;
    }

private:
    std::mutex mutex_;
    std::vector<std::pair<std::string, std::string>> offered_;
};

std::vector<std::string> Texts(const std::vector<BiliApiUtil::Message>& messages)
{
    std::vector<std::string> texts;
    for (const auto& [kind, text] : messages) {
        EXPECT_EQ(kind, BiliApiUtil::GetLiveCommand(text)) << text;
        texts.push_back(text);
    }
    std::sort(texts.begin(), texts.end());
    return texts;
}

std::vector<std::string> Sorted(std::vector<std::string> texts)
{
    std::sort(texts.begin(), texts.end());
    return texts;
}

std::filesystem::path FixturesDir() { return SharedFixtures::Root(); }

Bytes ReadFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

TEST(BiliApiUtilPack, HeartbeatIsTheExactEighteenBytes)
{
    std::vector<uint8_t> out{9, 9, 9};
    ASSERT_TRUE(BiliApiUtil::Pack("{}", static_cast<uint32_t>(PacketOperation::Heartbeat), out));
    const Bytes expected{0x00, 0x00, 0x00, 0x12, 0x00, 0x10, 0x00, 0x01, 0x00,
                         0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x01, 0x7B, 0x7D};
    EXPECT_EQ(out, expected);
}

TEST(BiliApiUtilPack, AuthPacketMatchesTheCapturedOne)
{
    const auto dir = FixturesDir() / "packets";
    REQUIRE_FIXTURE(dir / "packets.json");
    const auto index = nlohmann::json::parse(std::ifstream(dir / "packets.json"));
    for (const auto& entry : index) {
        if (entry["file"] != "packets/bac_auth.bin") continue;
        std::vector<uint8_t> out;
        BiliApiUtil::Pack(entry["body_text"].get<std::string>(), static_cast<uint32_t>(PacketOperation::Auth), out);
        EXPECT_EQ(out, ReadFile(FixturesDir() / entry["file"].get<std::string>()));
        return;
    }
    FAIL() << "bac_auth.bin is not listed";
}

struct UnpackCase {
    const char* name;
    Bytes frame;
    std::vector<std::string> returned;  // texts of handled kinds
    std::vector<std::string> offered;   // every text the sink saw
    LogLevel level;                     // of the one expected line; Off for none
    std::string line;
};

class BiliApiUtilUnpack : public ::testing::TestWithParam<UnpackCase> {};

TEST_P(BiliApiUtilUnpack, DecodesTheFrame)
{
    const UnpackCase& c = GetParam();
    LogCapture log;
    TextTap tap;
    const auto messages = BiliApiUtil::Unpack(c.frame, tap.Sink());
    EXPECT_EQ(Texts(messages), Sorted(c.returned));
    EXPECT_EQ(tap.Lines(), Sorted(c.offered));
    if (c.level == LogLevel::Off) {
        EXPECT_TRUE(log.Lines().empty()) << log.Dump();
    } else {
        EXPECT_EQ(log.Lines().size(), 1u) << log.Dump();
        EXPECT_EQ(log.CountContaining(c.level, c.line), 1) << log.Dump();
    }
}

const Bytes kThree = Concat({Json(kDanmu), Json(kGift), Json(kLive)});
const char* kIncomplete = "Incomplete packet detected, waiting for more data";

INSTANTIATE_TEST_SUITE_P(
    Frames, BiliApiUtilUnpack,
    ::testing::Values(
        UnpackCase{"Empty", {}, {}, {}, LogLevel::Off, ""},
        // A heartbeat reply is a whole packet: nothing is missing, nothing is said.
        UnpackCase{"HeartbeatReplyAlone", Packet({0, 0, 9, 0xA2}, 1, 3), {}, {}, LogLevel::Off, ""},
        UnpackCase{"HeartbeatReplyEndsTheWalk",
                   Concat({Json(kDanmu), Packet({0, 0, 0, 1}, 1, 3), Json(kGift)}),
                   {kDanmu},
                   {kDanmu},
                   LogLevel::Off,
                   ""},
        UnpackCase{"HeartbeatReplyCutShort",
                   Concat({Json(kDanmu), Packet({0, 0, 0, 1}, 1, 3, 40)}),
                   {kDanmu},
                   {kDanmu},
                   LogLevel::Warning,
                   kIncomplete},
        UnpackCase{"ShortTotalSize",
                   Concat({Json(kDanmu), Packet(Text(kGift), 0, 5, 10)}),
                   {kDanmu},
                   {kDanmu},
                   LogLevel::Error,
                   "Invalid totalSize"},
        UnpackCase{"RunsPastTheEnd",
                   Concat({Json(kDanmu), Packet(Text(kGift), 0, 5, 500)}),
                   {kDanmu},
                   {kDanmu},
                   LogLevel::Warning,
                   kIncomplete},
        UnpackCase{"TrailingBytesShorterThanAHeader",
                   Concat({Json(kDanmu), Bytes{0, 0, 0}}),
                   {kDanmu},
                   {kDanmu},
                   LogLevel::Warning,
                   kIncomplete},
        UnpackCase{"HeaderSize20StillReadsTheBodyAt16",
                   Packet(Text(kDanmu), 0, 5, 0, 20),
                   {kDanmu},
                   {kDanmu},
                   LogLevel::Off,
                   ""},
        UnpackCase{"Brotli", BrotliPacket(kThree), {kDanmu, kGift, kLive}, {kDanmu, kGift, kLive}, LogLevel::Off, ""},
        UnpackCase{"Zlib", ZlibPacket(kThree), {kDanmu, kGift, kLive}, {kDanmu, kGift, kLive}, LogLevel::Off, ""},
        UnpackCase{"BrotliInsideZlib",
                   ZlibPacket(Concat({BrotliPacket(kThree), Json(kWatched)})),
                   {kDanmu, kGift, kLive},
                   {kDanmu, kGift, kLive, kWatched},
                   LogLevel::Off,
                   ""},
        UnpackCase{
            "SeveralCompressedBodies",
            Concat({BrotliPacket(Json(kDanmu)), ZlibPacket(Json(kGift)), BrotliPacket(Json(kLive)), Json(kDanmu)}),
            {kDanmu, kGift, kLive, kDanmu},
            {kDanmu, kGift, kLive, kDanmu},
            LogLevel::Off,
            ""},
        UnpackCase{"UnknownVersionIsSkipped",
                   Concat({Packet(Text(kGift), 5), Json(kDanmu)}),
                   {kDanmu},
                   {kDanmu},
                   LogLevel::Off,
                   ""},
        UnpackCase{"AuthReplyAndUnhandledNamesAreOfferedOnly",
                   Concat({Json(R"({"code":0})", 8), Json(kWatched), Json(""), Json(kLive)}),
                   {kLive},
                   {R"({"code":0})", kWatched, "", kLive},
                   LogLevel::Off,
                   ""},
        UnpackCase{"BrokenZlibYieldsNothing",
                   Concat({Packet(Text("not a zlib stream at all"), 2), Json(kDanmu)}),
                   {kDanmu},
                   {kDanmu},
                   LogLevel::Error,
                   "Zlib解压缩失败"},
        UnpackCase{"BrokenBrotliYieldsNothing",
                   Concat({Packet(Text("\xff\xff\xff\xff garbage"), 3), Json(kDanmu)}),
                   {kDanmu},
                   {kDanmu},
                   LogLevel::Error,
                   "Brotli解压缩失败"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(BiliApiUtilUnpackSink, EveryTextComesWithItsOwnCmdName)
{
    // Kinds 0 and 1 reach the sink with the name found, or none; an inner
    // "cmd" never stands in for the first one.
    const char* nestedName = R"({"cmd":"SEND_GIFT","data":{"cmd":"DANMU_MSG"}})";
    const char* emptyName = R"({"cmd":"","data":{}})";
    const char* spaced = R"({"cmd" : "DANMU_MSG"})";
    TextTap tap;
    const auto messages =
        BiliApiUtil::Unpack(Concat({Json(kDanmu), BrotliPacket(Concat({Json(kWatched), Json(nestedName)})),
                                    ZlibPacket(Concat({Json(R"({"code":0})", 8), Json(emptyName), Json(spaced)}))}),
                            tap.Sink());
    EXPECT_EQ(Texts(messages), Sorted({kDanmu, nestedName}));
    std::vector<std::pair<std::string, std::string>> expected = {
        {"DANMU_MSG", kDanmu},     {"WATCHED_CHANGE", kWatched},
        {"SEND_GIFT", nestedName}, {"", R"({"code":0})"},
        {"", emptyName},           {"", spaced},
    };
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(tap.Offered(), expected);
}

TEST(BiliApiUtilUnpackSink, EveryParallelFormGivesTheSameResult)
{
    // JSON packets between compressed ones, one compressed body nested in
    // another: each form must hand over and return every text exactly once.
    const Bytes frame =
        Concat({Json(kDanmu), BrotliPacket(Concat({Json(kGift), Json(kWatched)})), Json(kLive),
                ZlibPacket(Concat({BrotliPacket(Json(kDanmu)), Json(kGift)})), BrotliPacket(Json(kLive))});
    for (const PacketParallelism form :
         {PacketParallelism::Sequential, PacketParallelism::CompressedOnly, PacketParallelism::EveryPacket}) {
        TextTap tap;
        const auto messages = BiliApiUtil::Unpack(frame, tap.Sink(), CodecTuning{form});
        EXPECT_EQ(Texts(messages), Sorted({kDanmu, kDanmu, kGift, kGift, kLive, kLive})) << static_cast<int>(form);
        EXPECT_EQ(tap.Lines(), Sorted({kDanmu, kDanmu, kGift, kGift, kLive, kLive, kWatched}))
            << static_cast<int>(form);
    }
}

TEST(BiliApiUtilUnpackFaults, EveryCutOfACompressedFrameIsHandled)
{
    // A body cut anywhere must neither throw nor return a message twice.
    const Bytes inner = Concat({Json(kDanmu), Json(kGift)});
    for (const Bytes& frame : {BrotliPacket(inner), ZlibPacket(inner)}) {
        for (std::size_t cut = 0; cut <= frame.size(); ++cut) {
            Bytes body(frame.begin() + std::min<std::size_t>(16, cut), frame.begin() + cut);
            Bytes truncated = Packet(body, frame[7]);
            const auto messages = BiliApiUtil::Unpack(truncated, {});
            EXPECT_LE(messages.size(), 2u);
        }
    }
}

TEST(BiliApiUtilUnpackFaults, OversizedAndTooDeepBodiesAreDroppedAlone)
{
    LogCapture log;
    const Bytes big = Json(std::string(BiliApiUtil::kMaxDecompressedBody, ' '));  // one byte per space, plus header
    Bytes nested = Json(kGift);
    for (int level = 0; level < BiliApiUtil::kMaxNesting + 1; ++level)
        nested = level % 2 ? ZlibPacket(nested) : BrotliPacket(nested);
    Bytes allowed = Json(kLive);
    for (int level = 0; level < BiliApiUtil::kMaxNesting; ++level)
        allowed = level % 2 ? ZlibPacket(allowed) : BrotliPacket(allowed);

    const auto messages =
        BiliApiUtil::Unpack(Concat({ZlibPacket(big), BrotliPacket(big), nested, allowed, Json(kDanmu)}), {});
    EXPECT_EQ(Texts(messages), Sorted({kDanmu, kLive}));
    EXPECT_EQ(log.CountContaining(LogLevel::Error, "exceeds the decompression limit"), 2) << log.Dump();
    EXPECT_EQ(log.CountContaining(LogLevel::Error, "nested deeper"), 1) << log.Dump();
}

// A message is kept up to the bound and skipped whole past it, in a plain
// packet as in a compressed one; the sink never sees the skipped one.
TEST(BiliApiUtilUnpackFaults, MessagesPastTheBoundAreSkipped)
{
    LogCapture log;
    const auto sized = [](std::size_t bytes) {
        std::string text = R"({"cmd":"DANMU_MSG","info":")";
        text += std::string(bytes - text.size() - 2, 'x') + "\"}";
        return text;
    };
    const std::string atBound = sized(BiliApiUtil::kMaxMessage);
    const std::string past = sized(BiliApiUtil::kMaxMessage + 1);
    ASSERT_EQ(atBound.size(), BiliApiUtil::kMaxMessage);
    TextTap tap;
    const auto messages = BiliApiUtil::Unpack(
        Concat({Json(past), ZlibPacket(Concat({Json(past), Json(atBound)})), Json(kDanmu)}), tap.Sink());
    EXPECT_EQ(messages.size(), 2u);
    for (const auto& [kind, text] : messages) EXPECT_LE(text.size(), BiliApiUtil::kMaxMessage);
    EXPECT_EQ(tap.Lines().size(), 2u);
    EXPECT_EQ(log.CountContaining(LogLevel::Warning, "is over the 65536-byte bound and was skipped"), 1) << log.Dump();
}

// The frame's own auth and heartbeat replies are noted for the session; the
// walk ends at a heartbeat reply, whose length leaves out the body it echoes.
// Whether the frame holds a whole packet of the live stream at all is noted
// too: bytes without one are no sign of the server.
TEST(BiliApiUtilUnpackControl, NotesTheFramesOwnReplies)
{
    const Bytes auth = Json(R"({"code":0})", 8);
    const Bytes heartbeat = Packet(Bytes{0, 0, 0, 1}, 1, 3);  // the popularity
    Bytes noise(40);
    for (std::size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<std::uint8_t>(0x9E ^ (i * 37));
    struct Case {
        const char* name;
        Bytes frame;
        std::optional<std::string> authReply;
        bool heartbeatReply;
        bool livePacket;
    };
    const Case cases[] = {
        {"auth reply", auth, R"({"code":0})", false, true},
        {"auth reply, then a heartbeat reply", Concat({auth, heartbeat}), R"({"code":0})", true, true},
        {"heartbeat reply, then what cannot be trusted", Concat({heartbeat, auth}), std::nullopt, true, true},
        {"two auth replies: the first", Concat({auth, Json(R"({"code":-101})", 8)}), R"({"code":0})", false, true},
        {"inside a compressed body: a message's, not the frame's", ZlibPacket(Concat({auth, heartbeat})), std::nullopt,
         false, true},
        {"messages only", Json(kDanmu), std::nullopt, false, true},
        {"40 bytes that hold no packet", noise, std::nullopt, false, false},
        {"a heartbeat reply cut short", Packet(Bytes{0, 0, 0, 1}, 1, 3, 40), std::nullopt, false, false},
        {"a packet of an operation the server never sends", Json(kDanmu, 2), std::nullopt, false, false},
        {"a packet of an unknown body encoding", Packet(Text(kDanmu), 9), std::nullopt, false, false},
        {"empty", {}, std::nullopt, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        BiliApiUtil::FrameControl control;
        BiliApiUtil::Unpack(c.frame, {}, {}, &control);
        EXPECT_EQ(control.authReply, c.authReply);
        EXPECT_EQ(control.heartbeatReply, c.heartbeatReply);
        EXPECT_EQ(control.livePacket, c.livePacket);
    }
}

// Bad frames at 100 a second for 3 s (a manual clock): each kind of line is
// written once a second, and the ones after the first count those held back.
TEST(BiliApiUtilUnpackFaults, AFloodOfBadFramesWritesOneLineASecond)
{
    using namespace std::chrono_literals;
    struct Flood {
        const char* name;
        Bytes frame;
        LogLevel level;
        const char* line;
    };
    const Flood floods[] = {
        {"corrupt zlib", Concat({Packet(Text("not a zlib stream at all"), 2), Json(kDanmu)}), LogLevel::Error,
         "Zlib解压缩失败: "},
        {"corrupt brotli", Packet(Text("\xff\xff\xff\xff garbage"), 3), LogLevel::Error, "Brotli解压缩失败"},
        {"packets cut short", Concat({Json(kDanmu), Packet(Text(kGift), 0, 5, 500)}), LogLevel::Warning, kIncomplete},
        {"cut short inside zlib", ZlibPacket(Concat({Json(kGift), Packet(Text(kDanmu), 0, 5, 500)})), LogLevel::Warning,
         kIncomplete},
    };
    for (const Flood& flood : floods) {
        SCOPED_TRACE(flood.name);
        ManualClock clock;
        ScopedClock installed(clock);
        LogCapture log;
        for (int i = 0; i < 300; ++i) {
            BiliApiUtil::Unpack(flood.frame, {});
            clock.Advance(10ms);
        }
        const auto lines = log.Lines();
        ASSERT_EQ(lines.size(), 3u) << log.Dump();
        for (std::size_t i = 0; i < lines.size(); ++i) {
            EXPECT_EQ(lines[i].level, flood.level) << lines[i].text;
            EXPECT_EQ(lines[i].text.rfind(flood.line, 0), 0u) << lines[i].text;
            const std::string count = " (99 more like this held back since the last one)";
            const bool counted = lines[i].text.ends_with(count);
            EXPECT_EQ(counted, i > 0) << lines[i].text;
        }
    }
}

TEST(BiliApiUtilUnpackFaults, OneFrameCannotDecompressWithoutBound)
{
    // Each body is within its own limit; together they pass the frame's.
    LogCapture log;
    const Bytes body = Json(std::string(BiliApiUtil::kMaxDecompressedBody - 64, ' '));
    const Bytes packet = BrotliPacket(body);
    Bytes frame;
    const std::size_t count = BiliApiUtil::kMaxFrameDecompressed / body.size() + 2;
    for (std::size_t i = 0; i < count; ++i) frame.insert(frame.end(), packet.begin(), packet.end());
    BiliApiUtil::Unpack(frame, {});
    EXPECT_GE(log.CountContaining(LogLevel::Error, "exceeds the decompression limit"), 1) << log.Dump();
}

TEST(BiliApiUtilGetLiveCommand, FindsTheKindByTheFirstCmdName)
{
    struct Case {
        std::string text;
        LiveCommand kind;
    };
    const std::vector<Case> cases = {
        {R"({"cmd":"DANMU_MSG"})", LiveCommand::Danmu},
        {R"({"cmd":"ONLINE_RANK_V3","data":{}})", LiveCommand::OnlineRankV3},
        {R"({"cmd":"PK_BATTLE_START_NEW"})", LiveCommand::PKStartNew},
        {R"({"data":{"x":1},"cmd":"PK_BATTLE_END"})", LiveCommand::PKEnd},
        {R"({"cmd":"danmu_msg"})", LiveCommand::Unknown},
        {R"({"cmd":""})", LiveCommand::Unknown},
        {R"({"cmd":"COMBO_SEND"})", LiveCommand::Unknown},
        {R"({"cmd" :"DANMU_MSG"})", LiveCommand::None},
        {R"({"cmd": "DANMU_MSG"})", LiveCommand::None},
        {R"({"cmd":")", LiveCommand::None},
        {R"({"cmd":"DANMU_MSG)", LiveCommand::None},
        {R"({"code":0})", LiveCommand::None},
        {"", LiveCommand::None},
        {R"({"cmd":"SEND_GIFT","data":{"cmd":"DANMU_MSG"}})", LiveCommand::SendGift},
    };
    for (const Case& c : cases) EXPECT_EQ(BiliApiUtil::GetLiveCommand(c.text), c.kind) << c.text;

    // Short and long texts alike take the first name, wherever a later one stands.
    for (std::size_t length : {999u, 1000u, 1100u, 20000u}) {
        std::string text = R"({"cmd":"SEND_GIFT","pad":")";
        const std::string tail = R"(","data":{"cmd":"DANMU_MSG"}})";
        text += std::string(length - text.size() - tail.size(), 'x') + tail;
        ASSERT_EQ(text.size(), length);
        EXPECT_EQ(BiliApiUtil::GetLiveCommand(text), LiveCommand::SendGift) << length;
        EXPECT_EQ(BiliApiUtil::GetLiveCommand(text.substr(0, length - tail.size()) + R"(","cmd":"LIVE"})"),
                  LiveCommand::SendGift);
    }
}

class CapturedPacket : public ::testing::TestWithParam<std::filesystem::path> {};

TEST_P(CapturedPacket, DecodesToTheListedMessages)
{
    ASSERT_CAPTURED(GetParam());
    const auto dir = FixturesDir();
    const auto index = nlohmann::json::parse(std::ifstream(dir / "packets" / "packets.json"));
    const std::string listed = GetParam().lexically_relative(dir).string();
    bool found = false;
    for (const auto& entry : index) {
        const std::string file = entry["file"];
        if (file != listed) continue;
        found = true;
        std::vector<std::string> offered;
        if (entry.contains("inner_json")) offered.push_back(entry["inner_json"]);
        if (entry.contains("inner_packets"))
            for (const auto& inner : entry["inner_packets"]) offered.push_back(inner["json"]);
        if (entry.contains("body_text") && entry["header"]["operation"] != 3) offered.push_back(entry["body_text"]);
        std::vector<std::string> returned;
        for (const auto& text : offered)
            if (static_cast<int>(BiliApiUtil::GetLiveCommand(text)) >= 2) returned.push_back(text);

        TextTap tap;
        const auto messages = BiliApiUtil::Unpack(ReadFile(dir / file), tap.Sink());
        EXPECT_EQ(Texts(messages), Sorted(returned));
        EXPECT_EQ(tap.Lines(), Sorted(offered));
    }
    EXPECT_TRUE(found) << listed << " is not listed in packets/packets.json";
}
INSTANTIATE_TEST_SUITE_P(Captured, CapturedPacket,
                         ::testing::ValuesIn(SharedFixtures::Cases(
                             "packets", [](const std::filesystem::path& file) { return file.extension() == ".bin"; })),
                         SharedFixtures::CaseName);
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(CapturedPacket);
