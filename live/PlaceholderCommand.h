#pragma once

// The command a kind gets until the command layer registers its own class:
// it reads nothing and does nothing.

#include "BiliLiveCommandBase.h"

class PlaceholderCommand final : public BiliLiveCommandBase {
public:
    explicit PlaceholderCommand(LiveCommand kind) : kind_(kind) {}

    std::string ToString() const override;
    bool Parse(const simdjson::dom::element& root) override { return ParseWithoutPayload(); }
    void Execute() override {}
    LiveCommand GetCommandType() const override { return kind_; }

private:
    const LiveCommand kind_;
};
