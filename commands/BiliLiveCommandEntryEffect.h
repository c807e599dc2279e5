#pragma once

// "ENTRY_EFFECT": a viewer whose entrance is shown with an effect; handed to
// the viewer welcome.

#include "BiliLiveCommandBase.h"
#include "User.h"

class BiliLiveCommandEntryEffect final : public BiliLiveCommandBase {
public:
    std::string ToString() const override;
    bool Parse(const simdjson::dom::element& root) override;
    void Execute() override;
    LiveCommand GetCommandType() const override { return LiveCommand::EntryEffect; }

    const User& GetUser() const { return user_; }

private:
    User user_;
};
