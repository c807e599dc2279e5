#pragma once

// The room-state commands: the stream starts ("LIVE") or ends ("PREPARING"),
// a lottery or red-pocket draw begins or ends. A draw pauses the viewer
// welcomes and the follow and share thanks until it ends, or until the robot
// run its message came in ends, and says so in the room. None of them reads
// its message.

#include "BiliLiveCommandBase.h"

#include <optional>
#include <string>

class BiliLiveRoomStateCommand : public BiliLiveCommandBase {
public:
    std::string ToString() const override { return description_; }
    bool Parse(const simdjson::dom::element& root) override { return ParseWithoutPayload(); }
    void Execute() override;
    LiveCommand GetCommandType() const override { return kind_; }

protected:
    // `pause`: the welcome pause to set, if any; `announcement`: the danmaku
    // to queue, empty for none.
    BiliLiveRoomStateCommand(LiveCommand kind, std::string description, std::optional<bool> pause,
                             std::string announcement);

private:
    const LiveCommand kind_;
    const std::string description_;
    const std::optional<bool> pause_;
    const std::string announcement_;
};

class BiliLiveCommandLive final : public BiliLiveRoomStateCommand {
public:
    BiliLiveCommandLive() : BiliLiveRoomStateCommand(LiveCommand::Live, "开播啦", std::nullopt, "") {}
};

class BiliLiveCommandPreparing final : public BiliLiveRoomStateCommand {
public:
    BiliLiveCommandPreparing()
        : BiliLiveRoomStateCommand(LiveCommand::Preparing, "下播啦", std::nullopt, "下播啦，大家拜拜")
    {
    }
};

class BiliLiveCommandRedPocketStart final : public BiliLiveRoomStateCommand {
public:
    BiliLiveCommandRedPocketStart()
        : BiliLiveRoomStateCommand(LiveCommand::RedPocketStart, "红包雨开始", true, "红包抽奖开始，临时关闭欢迎信息。")
    {
    }
};

class BiliLiveCommandRedPocketEnd final : public BiliLiveRoomStateCommand {
public:
    BiliLiveCommandRedPocketEnd()
        : BiliLiveRoomStateCommand(LiveCommand::RedPocketEnd, "红包抽奖结束", false, "红包抽奖结束，重新开启欢迎信息。")
    {
    }
};

class BiliLiveCommandAnchorLotStart final : public BiliLiveRoomStateCommand {
public:
    BiliLiveCommandAnchorLotStart()
        : BiliLiveRoomStateCommand(LiveCommand::AnchorLotStart, "天选之人抽奖开始", true,
                                   "天选抽奖开始，临时关闭欢迎信息。")
    {
    }
};

class BiliLiveCommandAnchorLotEnd final : public BiliLiveRoomStateCommand {
public:
    BiliLiveCommandAnchorLotEnd()
        : BiliLiveRoomStateCommand(LiveCommand::AnchorLotEnd, "天选之人抽奖结束", false,
                                   "天选抽奖结束，重新开启欢迎信息。")
    {
    }
};
