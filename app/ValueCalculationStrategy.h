#pragma once

// What a sender ranking adds up: one subclass per ranking type (0 value,
// 1 quantity, 2 profit). Amounts are exact integers in the strategy's unit
// and are summed in 64 bits; the ranking shows total / UnitsPerShown().

#include "HistoryRecords.h"

#include <cstdint>

class ValueCalculationStrategy {
public:
    virtual ~ValueCalculationStrategy() = default;

    // What one valid row adds to its sender's total.
    virtual std::int64_t Amount(const GiftData& row) const = 0;
    virtual std::int64_t Amount(const BlindBoxData& row) const = 0;
    // 1000 for thousandths of a yuan shown as yuan, 1 for pieces.
    virtual double UnitsPerShown() const = 0;
};
