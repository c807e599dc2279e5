#pragma once

#include "GiftValues.h"
#include "ValueCalculationStrategy.h"

// Ranking type 2: what the boxes gave beyond what they cost (negative for a
// loss). A plain gift has no profit: every gift sender totals 0. Rows reach
// it only when valid (count above 0, prices not negative).
class ProfitTypeStrategy final : public ValueCalculationStrategy {
public:
    std::int64_t Amount(const GiftData&) const override { return 0; }
    std::int64_t Amount(const BlindBoxData& row) const override
    {
        return GiftValues::BlindBoxProfit(static_cast<std::uint32_t>(row.giftCount),
                                          static_cast<std::uint32_t>(row.giftPrice),
                                          static_cast<std::uint32_t>(row.originalGiftPrice));
    }
    double UnitsPerShown() const override { return 1000.0; }
};
