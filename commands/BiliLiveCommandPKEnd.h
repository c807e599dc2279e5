#pragma once

// "PK_BATTLE_END": ends the PK state that the PK start set (the flag and the
// opponent's audience uids). The PK page keeps showing the last opponent.

#include "BiliLiveCommandBase.h"

class BiliLiveCommandPKEnd : public BiliLiveCommandBase {
public:
    std::string ToString() const override { return "PK结束了"; }
    bool Parse(const simdjson::dom::element& root) override { return ParseWithoutPayload(); }
    void Execute() override;
    LiveCommand GetCommandType() const override { return LiveCommand::PKEnd; }
};
