#include "BackgroundTier.h"

std::size_t BackgroundTier(std::int64_t value)
{
    if (value >= 1000000) return 0;
    if (value >= 100000) return 1;
    if (value >= 50000) return 2;
    return 3;
}
