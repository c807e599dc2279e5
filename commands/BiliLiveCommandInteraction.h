#pragma once

// What the two forms of the interaction message share ("INTERACT_WORD" in
// JSON, "INTERACT_WORD_V2" as protobuf): a viewer entered the room (welcomed),
// followed the streamer or shared the room (thanked at once with the
// configured texts, unless the welcomes are paused).

#include "BiliLiveViewerCommand.h"
#include "User.h"

class BiliLiveCommandInteraction : public BiliLiveViewerCommand {
public:
    enum MsgType : int { EnterRoom = 1, Follow = 2, ShareRoom = 3 };

    std::string ToString() const override;
    void Execute() override;

    int GetMsgType() const { return msgType_; }
    const User& GetUser() const { return user_; }

protected:
    const User& Viewer() const override { return user_; }
    void ExecuteForViewer() override;

    explicit BiliLiveCommandInteraction(int initialMsgType) : initialMsgType_(initialMsgType), msgType_(initialMsgType)
    {
    }
    // Back to the state of a new command.
    void Reset();
    // `pattern` with the viewer's name; empty (logged) when it does not fit.
    std::string RenderThanks(const std::string& pattern) const;
    // The ERROR line for a msgType that is none of the three.
    virtual void LogUnknownType() const = 0;

    const int initialMsgType_;
    int msgType_;
    User user_;
};
