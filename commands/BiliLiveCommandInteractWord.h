#pragma once

// "INTERACT_WORD": a viewer interaction as JSON.

#include "BiliLiveCommandInteraction.h"

class BiliLiveCommandInteractWord final : public BiliLiveCommandInteraction {
public:
    BiliLiveCommandInteractWord() : BiliLiveCommandInteraction(-1) {}

    bool Parse(const simdjson::dom::element& root) override;
    LiveCommand GetCommandType() const override { return LiveCommand::InteractWord; }

private:
    void LogUnknownType() const override;
};
