#pragma once

#include "User.h"

#include <cstdint>
#include <unordered_set>
#include <vector>

// The outcome of one guard-list fetch.
struct GuardListResult {
    bool succeeded = false;        // every page was handled
    std::uint32_t guardCount = 0;  // "num" of page 1, 0 when it gave none
    std::vector<User> guards;      // one per uid, in the order accepted
    std::unordered_set<std::uint64_t> guardUids;
};
