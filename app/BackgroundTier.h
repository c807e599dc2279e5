#pragma once

// The value tiers of the gift-card backgrounds, shared by the gift overlay
// and the picture export: which entry of the background list (highest tier
// first, as the delivered picture database orders them) goes with a gift of
// this value. The caller takes the last entry when its list is shorter.

#include <cstddef>
#include <cstdint>

// value: count × price in thousandths of a yuan.
std::size_t BackgroundTier(std::int64_t value);
