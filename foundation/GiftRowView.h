#pragma once

// The gift row DataBase::ForEachGift is visiting, read value by value when
// asked, so a sum pays only for what it uses. Valid during the visit only.

#include "SqlRow.h"

#include <cstdint>
#include <string_view>

class GiftRowView {
public:
    // What ForEachGift selects: the amounts alone (totals), or with them the
    // sender's uid and stored name (rankings).
    enum class Columns { Amounts, AmountsAndSenders };

    // Unit price in thousandths of a yuan, and pieces.
    std::int32_t GiftPrice() const { return row_.Int(0); }
    std::int32_t GiftCount() const { return row_.Int(1); }
    // 0 and "" unless selected. The name as stored, up to a NUL byte.
    std::uint64_t SenderUid() const { return senders_ ? static_cast<std::uint64_t>(row_.Int64(2)) : 0; }
    std::string_view SenderName() const { return senders_ ? row_.Text(3) : std::string_view(); }

private:
    friend class DataBase;
    GiftRowView(const SqlRow& row, bool senders) : row_(row), senders_(senders) {}

    const SqlRow& row_;
    bool senders_;
};
