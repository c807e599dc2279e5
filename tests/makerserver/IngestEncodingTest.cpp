// Machine id, signature, the line queue's bounds and the batch encoding.

#include "BiliApiUtil.h"
#include "IngestSignature.h"
#include "LogBatchEncoder.h"
#include "LogUploadQueue.h"
#include "LogUploader.h"

#include "Ingest.pb.h"

#include <google/protobuf/unknown_field_set.h>
#include <gtest/gtest.h>
#include <zstd.h>

#include <atomic>
#include <limits>
#include <set>
#include <thread>

namespace {

// Field numbers present on the wire in `bytes`.
std::set<int> WireFields(const std::string& bytes)
{
    google::protobuf::UnknownFieldSet fields;
    EXPECT_TRUE(fields.ParseFromString(bytes));
    std::set<int> numbers;
    for (int i = 0; i < fields.field_count(); ++i) numbers.insert(fields.field(i).number());
    return numbers;
}

// Wire fields of the first `logs` entry of a serialized LogBatch, read from
// the batch bytes themselves.
std::set<int> FirstEntryWireFields(const std::string& rawBatch)
{
    google::protobuf::UnknownFieldSet fields;
    EXPECT_TRUE(fields.ParseFromString(rawBatch));
    for (int i = 0; i < fields.field_count(); ++i)
        if (fields.field(i).number() == 2) return WireFields(fields.field(i).length_delimited());
    ADD_FAILURE() << "no logs entry";
    return {};
}

std::string Decompress(const std::string& frame)
{
    const auto size = ZSTD_getFrameContentSize(frame.data(), frame.size());
    EXPECT_NE(size, ZSTD_CONTENTSIZE_ERROR);
    EXPECT_NE(size, ZSTD_CONTENTSIZE_UNKNOWN);
    std::string raw(size, '\0');
    const auto got = ZSTD_decompress(raw.data(), raw.size(), frame.data(), frame.size());
    EXPECT_FALSE(ZSTD_isError(got));
    raw.resize(got);
    return raw;
}

}  // namespace

// Expected digests were computed with sha256sum and openssl dgst.
TEST(IngestSignatureTest, MachineIdAndSignatureOfKnownInputs)
{
    EXPECT_EQ(LogUploader::MakeMachineId(12345, 678), "753c636bc8562eaa8d8a5b43e396295d");
    EXPECT_EQ(LogUploader::MakeMachineId(std::numeric_limits<std::uint64_t>::max(), 0),
              "900e3bf07a5734058a258aed75f3ba9d");
    EXPECT_EQ(IngestSignature::Sign("secret-key", "abc", "1700000000000"),
              "8bb9aac13019191c910476b9e556c86707484df29ff29eb2f8a48b9d3ea6d563");
    EXPECT_EQ(IngestSignature::HmacSha256Hex("", "x"),
              "4cbc96099a6467ce002461f10549b4898265ebe6188b45efacc44293516e62c4");
    EXPECT_EQ(IngestSignature::ToHexLower(std::string("\x00\xff\x10\xab", 4)), "00ff10ab");
}

TEST(LogUploaderSkipTest, OnlyAnExactCmdValueOnTheListIsSkipped)
{
    // Each line goes through the codec, which hands its "cmd" name on with it,
    // as the program's received-text hook does.
    const struct {
        const char* line;
        bool skipped;
    } cases[] = {
        {R"({"cmd":"ONLINE_RANK_V2","data":{}})", true},
        {R"({"data":{},"cmd":"PLAY_TOGETHER_ICON_CHANGE"})", true},
        {R"({"cmd":"ONLINE_RANK_V3","data":{}})", true},  // a handled kind, still not uploaded
        {R"({"cmd":"ONLINE_RANK_V2","cmd":"X"})", true},  // the first name counts
        {R"({"cmd":"DANMU_MSG","info":[]})", false},
        {R"({"cmd":"SEND_GIFT","data":{"cmd":"ONLINE_RANK_V2"}})", false},
        {R"({"data":{"x":1}})", false},            // no cmd
        {R"({"cmd" : "ONLINE_RANK_V2"})", false},  // blanks: not recognised
        {R"({"cmd":"online_rank_v2"})", false},    // case-sensitive
        {R"({"cmd":"ONLINE_RANK_V2_EXTRA"})", false},
        {R"({"cmd":"ONLINE_RANK_V2)", false},  // no closing quote
        {R"("cmd":")", false},
    };
    for (const auto& c : cases) {
        std::vector<uint8_t> frame;
        BiliApiUtil::Pack(c.line, 5, frame);
        int offered = 0;
        BiliApiUtil::Unpack(frame, [&](std::string_view cmd, std::string_view text) {
            ++offered;
            EXPECT_EQ(text, c.line);
            EXPECT_EQ(LogUploader::IsSkippedCommand(cmd), c.skipped) << c.line;
        });
        EXPECT_EQ(offered, 1) << c.line;
    }
}

TEST(LogUploadQueueTest, LineBound)
{
    LogUploadQueue queue;
    for (std::size_t i = 0; i < LogUploadQueue::kMaxLines - 1; ++i) ASSERT_TRUE(queue.Enqueue("x", 1));
    EXPECT_TRUE(queue.Enqueue("last", 1));
    EXPECT_FALSE(queue.Enqueue("over", 1));
    EXPECT_EQ(queue.Lines(), 20000u);
}

TEST(LogUploadQueueTest, ByteBound)
{
    LogUploadQueue queue;
    EXPECT_FALSE(queue.Enqueue(std::string(LogUploadQueue::kMaxBytes + 1, 'a'), 1));  // never fits
    ASSERT_TRUE(queue.Enqueue(std::string(LogUploadQueue::kMaxBytes - 10, 'a'), 1));
    EXPECT_FALSE(queue.Enqueue(std::string(11, 'b'), 1));  // would make 33554433
    EXPECT_TRUE(queue.Enqueue(std::string(10, 'c'), 1));   // exactly 33554432
    EXPECT_EQ(queue.Bytes(), 33554432u);
    EXPECT_EQ(queue.Lines(), 2u);
}

TEST(LogUploadQueueTest, BatchesAreBoundedInLinesAndBytes)
{
    const std::atomic<bool> running{true};
    std::vector<std::string> lines;
    std::vector<std::int64_t> times;

    LogUploadQueue shortLines;
    for (int i = 0; i < 600; ++i) shortLines.Enqueue("line" + std::to_string(i), 1000 + i);
    ASSERT_TRUE(shortLines.TakeBatch(lines, times, std::chrono::milliseconds(0), running));
    ASSERT_EQ(lines.size(), 500u);
    EXPECT_EQ(lines.front(), "line0");
    EXPECT_EQ(lines.back(), "line499");
    EXPECT_EQ(times.back(), 1499);
    EXPECT_EQ(shortLines.Lines(), 100u);

    LogUploadQueue longLines;
    for (int i = 0; i < 5; ++i) longLines.Enqueue(std::string(300000, 'a' + i), i);
    lines.clear();
    times.clear();
    ASSERT_TRUE(longLines.TakeBatch(lines, times, std::chrono::milliseconds(0), running));
    EXPECT_EQ(lines.size(), 2u);  // the second crosses 524287 and is still taken
    EXPECT_EQ(longLines.Lines(), 3u);
    EXPECT_EQ(longLines.Bytes(), 900000u);
}

TEST(LogUploadQueueTest, WaitEndsOnALineOrWhenStopped)
{
    std::vector<std::string> lines;
    std::vector<std::int64_t> times;
    LogUploadQueue queue;

    std::atomic<bool> stopped{false};
    EXPECT_FALSE(queue.TakeBatch(lines, times, std::chrono::hours(1), stopped));  // returns at once

    std::atomic<bool> running{true};
    std::thread producer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        queue.Enqueue("wake", 7);
    });
    EXPECT_TRUE(queue.TakeBatch(lines, times, std::chrono::hours(1), running));
    producer.join();
    EXPECT_EQ(lines, std::vector<std::string>{"wake"});

    std::thread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        running = false;
        queue.WakeAll();
    });
    EXPECT_FALSE(queue.TakeBatch(lines, times, std::chrono::hours(1), running));
    stopper.join();
}

TEST(LogBatchEncoderTest, RequestCarriesTheCompressedBatchAndItsSize)
{
    for (const std::size_t count : {std::size_t{1}, std::size_t{500}}) {
        std::vector<std::string> lines;
        std::vector<std::int64_t> times;
        for (std::size_t i = 0; i < count; ++i) {
            lines.push_back(R"({"cmd":"DANMU_MSG","info":"弹幕)" + std::to_string(i) + "\"}");
            times.push_back(1700000000000 + static_cast<std::int64_t>(i));
        }
        const auto body = LogBatchEncoder::EncodeRequest(lines, times, std::numeric_limits<std::uint64_t>::max(), 678);
        ASSERT_TRUE(body);

        ingest::v1::SendLogsRequest request;
        ASSERT_TRUE(request.ParseFromString(*body));
        EXPECT_EQ(WireFields(*body), (std::set<int>{1, 2, 3}));
        EXPECT_EQ(request.compression(), ingest::v1::COMPRESSION_ZSTD);
        const std::string raw = Decompress(request.payload());
        EXPECT_EQ(request.raw_size(), raw.size());

        ingest::v1::LogBatch batch;
        ASSERT_TRUE(batch.ParseFromString(raw));
        EXPECT_EQ(batch.agent_version(), "Corvalen");
        ASSERT_EQ(batch.logs_size(), static_cast<int>(count));
        for (std::size_t i = 0; i < count; ++i) {
            const auto& entry = batch.logs(static_cast<int>(i));
            EXPECT_EQ(entry.message(), lines[i]);
            EXPECT_EQ(entry.timestamp_ms(), times[i]);
            EXPECT_EQ(entry.level(), "INFO");
            EXPECT_EQ(entry.module(), "danmaku");
            EXPECT_EQ(static_cast<std::uint64_t>(entry.id1()), std::numeric_limits<std::uint64_t>::max());
            EXPECT_EQ(entry.id2(), 678);
        }
        EXPECT_EQ(FirstEntryWireFields(raw), (std::set<int>{1, 2, 3, 4, 5, 6}));  // never tags (7)
    }
}

TEST(LogBatchEncoderTest, ZeroIdsAreNotOnTheWire)
{
    const auto body = LogBatchEncoder::EncodeRequest({"{}"}, {5}, 0, 0);
    ASSERT_TRUE(body);
    ingest::v1::SendLogsRequest request;
    ASSERT_TRUE(request.ParseFromString(*body));
    EXPECT_EQ(FirstEntryWireFields(Decompress(request.payload())), (std::set<int>{1, 2, 3, 4}));
}
