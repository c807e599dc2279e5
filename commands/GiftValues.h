#pragma once

// Gift arithmetic. Prices are thousandths of a yuan; values, profits and sums
// are computed in 64 bits and narrowed only where an interface takes 32-bit
// numbers, saturating at the target's bounds instead of wrapping.

#include <concepts>
#include <cstdint>
#include <limits>
#include <utility>

namespace GiftValues {

// count pieces at unitPrice: at most 2^32 * 2^32, always fits.
inline std::uint64_t TotalPrice(std::uint32_t unitPrice, std::uint32_t count)
{
    return static_cast<std::uint64_t>(unitPrice) * count;
}

// Whole yuan of count pieces at unitPrice, remainder dropped.
inline std::uint64_t WholeYuan(std::uint32_t unitPrice, std::uint32_t count)
{
    return TotalPrice(unitPrice, count) / 1000;
}

// count * (yielded - boxPrice): negative when the box was worth more.
inline std::int64_t BlindBoxProfit(std::uint32_t count, std::uint32_t yieldedPrice, std::uint32_t boxPrice)
{
    return static_cast<std::int64_t>(count) *
           (static_cast<std::int64_t>(yieldedPrice) - static_cast<std::int64_t>(boxPrice));
}

// A gift is shown when its value reaches the minimum; a negative minimum
// lets everything through.
inline bool ReachesMinimum(std::uint64_t wholeYuan, std::int32_t minimum)
{
    return minimum <= 0 || wholeYuan >= static_cast<std::uint64_t>(minimum);
}

// Any integer into 32 bits, clamped to the target's range.
template <std::integral T>
constexpr std::int32_t ToInt32(T value)
{
    using Limits = std::numeric_limits<std::int32_t>;
    if (std::cmp_greater(value, Limits::max())) return Limits::max();
    if (std::cmp_less(value, Limits::min())) return Limits::min();
    return static_cast<std::int32_t>(value);
}

template <std::integral T>
constexpr std::uint32_t ToUint32(T value)
{
    using Limits = std::numeric_limits<std::uint32_t>;
    if (std::cmp_greater(value, Limits::max())) return Limits::max();
    if (std::cmp_less(value, 0)) return 0;
    return static_cast<std::uint32_t>(value);
}

// A 64-bit sum that stops at the bounds instead of wrapping.
constexpr std::int64_t AddClamped(std::int64_t sum, std::int64_t amount)
{
    using Limits = std::numeric_limits<std::int64_t>;
    if (amount > 0 && sum > Limits::max() - amount) return Limits::max();
    if (amount < 0 && sum < Limits::min() - amount) return Limits::min();
    return sum + amount;
}

}  // namespace GiftValues
