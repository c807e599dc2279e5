#pragma once

#include <cstdint>
#include <string>
#include <vector>

// One timed danmaku: every `minutes` one of `content` is sent. A stored
// entry always has at least one line.
struct TimedDanmuku {
    std::uint32_t minutes = 0;
    std::vector<std::string> content;
};
