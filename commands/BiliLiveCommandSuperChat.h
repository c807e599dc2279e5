#pragma once

// "SUPER_CHAT_MESSAGE": a viewer paid for a highlighted chat message. Thanked
// at once with its own danmaku and recorded as one gift named "SC".

#include "BiliLiveViewerCommand.h"
#include "User.h"

#include <cstdint>
#include <string>

class BiliLiveCommandSuperChat : public BiliLiveViewerCommand {
public:
    std::string ToString() const override;
    bool Parse(const simdjson::dom::element& root) override;
    LiveCommand GetCommandType() const override { return LiveCommand::SuperChat; }

protected:
    const User& Viewer() const override { return user_; }
    void ExecuteForViewer() override;

private:
    void Reset();

    User user_;
    std::uint32_t price_ = 0;  // whole yuan
    std::string message_;
};
