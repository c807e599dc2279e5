#pragma once

// The base of the commands about one viewer (danmaku, entrances,
// interactions, gifts, guard purchases, super chats). A viewer on the
// blacklist gets nothing from the robot: no reply, no row, no overlay, no
// welcome, not even the command's debug line.

#include "BiliLiveCommandBase.h"
#include "User.h"

class BiliLiveViewerCommand : public BiliLiveCommandBase {
public:
    // Unless the viewer is on the blacklist: the debug line with ToString(),
    // then ExecuteForViewer().
    void Execute() override;

protected:
    // The viewer the message is about, as Parse read it.
    virtual const User& Viewer() const = 0;
    // The command's work for a viewer off the blacklist.
    virtual void ExecuteForViewer() = 0;
    // True when the robot does nothing for the viewer.
    bool IgnoresViewer() const;
};
