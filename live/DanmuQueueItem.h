#pragma once

#include <cstdint>
#include <string>

// One outgoing danmaku: a text already cut to the platform's length limit,
// and the uid of the viewer it answers (0 for none).
struct DanmuQueueItem {
    std::string text;
    std::uint64_t replyMid = 0;
};
