#pragma once

#include <cstdint>
#include <string>

// One row of a sender ranking: the sender and their total, in yuan for value
// and profit, in pieces for quantity.
struct RankingEntry {
    std::uint64_t uid = 0;
    std::string name;  // UTF-8
    double value = 0.0;
};
