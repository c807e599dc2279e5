#pragma once

// "ENTRY_EFFECT": a viewer whose entrance is shown with an effect; handed to
// the viewer welcome.

#include "BiliLiveViewerCommand.h"
#include "User.h"

class BiliLiveCommandEntryEffect final : public BiliLiveViewerCommand {
public:
    std::string ToString() const override;
    bool Parse(const simdjson::dom::element& root) override;
    LiveCommand GetCommandType() const override { return LiveCommand::EntryEffect; }

    const User& GetUser() const { return user_; }

protected:
    const User& Viewer() const override { return user_; }
    void ExecuteForViewer() override;

private:
    User user_;
};
