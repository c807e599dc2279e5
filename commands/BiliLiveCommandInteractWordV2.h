#pragma once

// "INTERACT_WORD_V2": the interaction message carried as a Base64 protobuf
// (InteractWordV2) in "data"."pb".

#include "BiliLiveCommandInteraction.h"

class BiliLiveCommandInteractWordV2 final : public BiliLiveCommandInteraction {
public:
    BiliLiveCommandInteractWordV2() : BiliLiveCommandInteraction(0) {}

    bool Parse(const simdjson::dom::element& root) override;
    LiveCommand GetCommandType() const override { return LiveCommand::InteractWordV2; }

private:
    void LogUnknownType() const override;
};
