#pragma once

#include "RobotRun.h"

#include <cstdint>
#include <memory>
#include <string>

// One outgoing danmaku: a text already cut to the platform's length limit,
// the uid of the viewer it answers (0 for none), and the robot run it was
// queued in (none: queued while no robot ran), whose room it goes to and
// which must still go on when it is posted.
struct DanmuQueueItem {
    std::string text;
    std::uint64_t replyMid = 0;
    std::shared_ptr<const RobotRun> run{};
};
