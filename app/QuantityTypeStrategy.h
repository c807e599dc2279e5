#pragma once

#include "ValueCalculationStrategy.h"

// Ranking type 1: pieces given (or boxes opened).
class QuantityTypeStrategy final : public ValueCalculationStrategy {
public:
    std::int64_t Amount(const GiftData& row) const override { return row.giftCount; }
    std::int64_t Amount(const BlindBoxData& row) const override { return row.giftCount; }
    double UnitsPerShown() const override { return 1.0; }
};
