// Online rank messages: the rank written to the log, and payloads refused.

#include "BiliLiveCommandOnlineRankV3.h"
#include "GiftCommandTestSupport.h"
#include "LogCapture.h"
#include "OnlineRankV3.pb.h"

#include <gtest/gtest.h>

using nlohmann::json;
using namespace GiftTest;

namespace {

json Message(const std::string& payload) { return {{"cmd", "ONLINE_RANK_V3"}, {"data", {{"pb", Base64(payload)}}}}; }

void AddItem(google::protobuf::RepeatedPtrField<Corvalen::OnlineRankV3_OnlineRankItem>* list, std::uint32_t rank,
             const std::string& uname, const std::string& score)
{
    auto* item = list->Add();
    item->set_rank(rank);
    item->set_uname(uname);
    item->set_score(score);
    item->set_uid(rank);
}

}  // namespace

TEST(OnlineRankTest, RankIsLoggedInWireOrder)
{
    Corvalen::OnlineRankV3 rank;
    rank.set_rank_type("gold-rank");
    AddItem(rank.mutable_online_list(), 3, "三", "30");
    AddItem(rank.mutable_online_list(), 1, "", "");
    rank.mutable_online_list(0)->mutable_user_info()->mutable_base()->set_uname("三");
    AddItem(rank.mutable_list(), 9, "不读", "1");

    auto command = std::make_shared<BiliLiveCommandOnlineRankV3>();
    LogCapture log;
    ASSERT_TRUE(Feed(command, Message(rank.SerializeAsString())));
    EXPECT_TRUE(log.Contains(LogLevel::Debug, "在线排行榜更新: gold-rank, 在线榜单数量: 2"));
    EXPECT_TRUE(log.Contains(LogLevel::Debug, "排行榜前2名:\n3. 三 - 30\n1. 匿名用户 - 0")) << log.Dump();

    // A bad payload leaves the last rank; an empty online list replaces it.
    log.Clear();
    EXPECT_FALSE(Feed(command, Message("\x0a\x05gold")));
    EXPECT_TRUE(log.Contains(LogLevel::Error, "Protobuf 解析失败"));
    EXPECT_EQ(command->ToString(), "在线排行榜更新: gold-rank, 在线榜单数量: 2");
    Corvalen::OnlineRankV3 onlyList;
    AddItem(onlyList.mutable_list(), 1, "一", "1");
    log.Clear();
    ASSERT_TRUE(Feed(command, Message(onlyList.SerializeAsString())));
    EXPECT_EQ(command->ToString(), "在线排行榜更新: , 在线榜单数量: 0");
    EXPECT_EQ(log.CountContaining(LogLevel::Debug, "排行榜前"), 0);
}

TEST(OnlineRankTest, RefusedPayloads)
{
    Corvalen::OnlineRankV3 rank;
    AddItem(rank.mutable_online_list(), 1, "一", "1");
    // A nested string of user_info that is no UTF-8 fails the whole payload.
    const std::string badInfo = std::string("\x12\x04\x0a\x02\xff\xfe", 6);  // base (2) . uname (1)
    Corvalen::OnlineRankV3_OnlineRankItem item;
    item.set_rank(2);
    const std::string itemBytes =
        item.SerializeAsString() + "\x42" + std::string(1, static_cast<char>(badInfo.size())) + badInfo;
    const std::string badUtf8 =
        rank.SerializeAsString() + "\x1a" + std::string(1, static_cast<char>(itemBytes.size())) + itemBytes;

    const std::pair<json, std::string> cases[] = {
        {Message(badUtf8), "Protobuf 解析失败"},
        {json{{"cmd", "ONLINE_RANK_V3"}}, "Failed to parse data from message"},
        {json{{"cmd", "ONLINE_RANK_V3"}, {"data", {{"pb", nullptr}}}}, "Failed to parse pb from message"},
    };
    for (const auto& [message, error] : cases) {
        SCOPED_TRACE(error);
        LogCapture log;
        EXPECT_FALSE(Feed(std::make_shared<BiliLiveCommandOnlineRankV3>(), message));
        EXPECT_EQ(log.Count(LogLevel::Error, error), 1) << log.Dump();
    }
}
