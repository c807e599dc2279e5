#pragma once

#include "GiftValues.h"
#include "ValueCalculationStrategy.h"

// Ranking type 0: what the gifts (or what came out of the boxes) are worth.
// Rows reach it only when valid (count above 0, prices not negative).
class ValueTypeStrategy final : public ValueCalculationStrategy {
public:
    std::int64_t Amount(const GiftData& row) const override
    {
        return static_cast<std::int64_t>(GiftValues::TotalPrice(static_cast<std::uint32_t>(row.giftPrice),
                                                                static_cast<std::uint32_t>(row.giftCount)));
    }
    std::int64_t Amount(const BlindBoxData& row) const override
    {
        return static_cast<std::int64_t>(GiftValues::TotalPrice(static_cast<std::uint32_t>(row.giftPrice),
                                                                static_cast<std::uint32_t>(row.giftCount)));
    }
    double UnitsPerShown() const override { return 1000.0; }
};
