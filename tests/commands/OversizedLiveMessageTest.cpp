// Huge live messages and fields, packed as the platform packs its messages
// (a zlib body of packets), through the real path: the codec, the parsing
// pool, the danmaku command and the history file.

#include "../live/PacketBuilder.h"
#include "BiliApiUtil.h"
#include "CommandRegistry.h"
#include "CommandTestSupport.h"
#include "DataBase.h"
#include "ProcessingMessageThreadPool.h"
#include "TextBound.h"
#include "WaitUntil.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <limits>

namespace {

using namespace std::chrono_literals;

std::string DanmakuMessage(std::uint64_t uid, const std::string& name, const std::string& text)
{
    return nlohmann::json{{"cmd", "DANMU_MSG"}, {"info", {nlohmann::json::array(), text, {uid, name}, 0, 0, 0, 0, 0}}}
        .dump();
}

std::string Repeat(const std::string& piece, std::size_t times)
{
    std::string out;
    out.reserve(piece.size() * times);
    for (std::size_t i = 0; i < times; ++i) out += piece;
    return out;
}

class OversizedLiveMessageTest : public CommandTest {
protected:
    void SetUp() override
    {
        CommandTest::SetUp();
        RegisterLiveCommands();
    }

    // The frame through the codec, its messages through the parsing pool;
    // waits until the room holds `rows` danmaku rows in the history file.
    void Receive(const PacketBuilder::Bytes& frame, std::size_t rows)
    {
        auto& pool = ProcessingMessageThreadPool::GetInstance();
        for (auto& message : BiliApiUtil::Unpack(frame, {})) pool.AddTask(std::move(message));
        ASSERT_TRUE(WaitUntil([&] {
            DataBase::FlushPending();
            return Rows().size() >= rows;
        })) << Rows().size();
    }

    // "<uid> <name>: <text>" per stored danmaku of the room, sorted: the
    // pool runs messages in no fixed order.
    std::vector<std::string> Rows()
    {
        std::vector<std::string> rows;
        const auto stored = DataBase::GetInstance().GetDanmakus(0, std::numeric_limits<std::int64_t>::max());
        for (const auto& row : stored.value())
            rows.push_back(fmt::format("{} {}: {}", row.sender.GetUid(), row.sender.GetUname(), row.content));
        std::sort(rows.begin(), rows.end());
        return rows;
    }
    // The rows' sizes, for a failure: the rows themselves may be huge.
    std::string Sizes()
    {
        std::string out;
        for (const auto& row : Rows()) out += fmt::format("{} bytes; ", row.size());
        return out;
    }
};

// A DANMU_MSG whose text is 4 MB (a few KB on the wire) is skipped whole and
// counted in one line; the messages beside it are stored, and the file stays small.
TEST_F(OversizedLiveMessageTest, HugeMessageIsSkippedAndTheNextStored)
{
    using namespace PacketBuilder;
    const std::string huge = DanmakuMessage(7, "观众", Repeat("刷", (4u << 20) / 3));
    ASSERT_GT(huge.size(), 4'000'000u);
    const Bytes frame = ZlibPacket(Concat({Json(DanmakuMessage(7, "观众", "之前")), Json(huge), Json(huge), Json(huge),
                                           Json(DanmakuMessage(8, "路人", "之后"))}));
    ASSERT_LT(frame.size(), 64'000u) << "not the wire size of the fault";
    Receive(frame, 2);
    EXPECT_TRUE(Rows() == (std::vector<std::string>{"7 观众: 之前", "8 路人: 之后"})) << Sizes();
    EXPECT_EQ(log_.CountContaining(LogLevel::Warning,
                                   fmt::format("is over the {}-byte bound and was skipped", BiliApiUtil::kMaxMessage)),
              1)
        << log_.Dump();
    std::uintmax_t fileBytes = 0;
    for (const char* suffix : {"", "-wal"}) {
        std::error_code ec;
        const auto size = std::filesystem::file_size(std::string(DataBase::kFileName) + suffix, ec);
        if (!ec) fileBytes += size;
    }
    EXPECT_LT(fileBytes, 4u << 20) << "the history file holds the huge text";

    // The robot goes on: the next frame's message is stored.
    Receive(Json(DanmakuMessage(9, "新人", "再来")), 3);
    EXPECT_TRUE(Rows() == (std::vector<std::string>{"7 观众: 之前", "8 路人: 之后", "9 新人: 再来"})) << Sizes();
}

// A message within the bound whose text and sender's name are far longer than
// the platform's is stored with both cut at a character boundary, in one line.
TEST_F(OversizedLiveMessageTest, LongFieldsAreStoredCutAtACharacterBoundary)
{
    using namespace PacketBuilder;
    const std::string text = Repeat("弹", 10000);  // 30,000 bytes
    const std::string name = Repeat("名", 1000);   // 3,000 bytes
    ASSERT_LT(DanmakuMessage(7, name, text).size(), BiliApiUtil::kMaxMessage);
    Receive(ZlibPacket(Concat({Json(DanmakuMessage(7, name, text)), Json(DanmakuMessage(8, "路人", "正常"))})), 2);

    const std::size_t kept = TextBound::kMaxStoredText / 3 * 3;  // whole three-byte characters
    EXPECT_TRUE(Rows() == (std::vector<std::string>{fmt::format("7 {}: {}", name.substr(0, kept), text.substr(0, kept)),
                                                    "8 路人: 正常"}))
        << Sizes();
    EXPECT_EQ(log_.CountContaining(LogLevel::Warning, "from the platform was cut to"), 1) << log_.Dump();
}

}  // namespace
