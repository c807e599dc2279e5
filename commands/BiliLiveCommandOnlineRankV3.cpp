#include "BiliLiveCommandOnlineRankV3.h"

#include "Logger.h"
#include "PbPayload.h"

std::string BiliLiveCommandOnlineRankV3::ToString() const
{
    return fmt::format("在线排行榜更新: {}, 在线榜单数量: {}", rankType_, onlineRankItems_.size());
}

bool BiliLiveCommandOnlineRankV3::Parse(const simdjson::dom::element& root)
{
    Corvalen::OnlineRankV3 payload;
    if (!PbPayload::Read(root, payload)) return false;
    rankType_ = payload.rank_type();
    onlineRankItems_.assign(payload.online_list().begin(), payload.online_list().end());
    Execute();
    return true;
}

std::string BiliLiveCommandOnlineRankV3::RankText() const
{
    if (onlineRankItems_.empty()) return {};
    std::string text = fmt::format("排行榜前{}名:", onlineRankItems_.size());
    for (const auto& item : onlineRankItems_) {
        fmt::format_to(std::back_inserter(text), "\n{}. {} - {}", item.rank(),
                       item.uname().empty() ? "匿名用户" : item.uname(), item.score().empty() ? "0" : item.score());
    }
    return text;
}

void BiliLiveCommandOnlineRankV3::Execute()
{
    LOG_DEBUG("{}", ToString());
    if (!onlineRankItems_.empty()) LOG_DEBUG("{}", RankText());
}
