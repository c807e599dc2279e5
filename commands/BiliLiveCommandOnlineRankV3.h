#pragma once

// "ONLINE_RANK_V3": the room's online rank as a protobuf payload. Decoded
// and written to the debug log; nothing else reads it.

#include "BiliLiveCommandBase.h"
#include "OnlineRankV3.pb.h"

#include <string>
#include <vector>

class BiliLiveCommandOnlineRankV3 : public BiliLiveCommandBase {
public:
    std::string ToString() const override;
    bool Parse(const simdjson::dom::element& root) override;
    void Execute() override;
    LiveCommand GetCommandType() const override { return LiveCommand::OnlineRankV3; }

    // "排行榜前N名:" and one line per item; empty for an empty rank.
    std::string RankText() const;

private:
    std::string rankType_;
    std::vector<Corvalen::OnlineRankV3_OnlineRankItem> onlineRankItems_;  // wire order
};
