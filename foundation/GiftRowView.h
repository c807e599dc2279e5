#pragma once

// The gift row DataBase::ForEachGift is visiting, read value by value when
// asked, so a sum pays only for what it uses: a row of the file, or one
// waiting for the database's writer. Valid during the visit only.

#include "SqlRow.h"

#include <cstdint>
#include <string_view>

class GiftRowView {
public:
    // What ForEachGift selects: the amounts alone (totals), or with them the
    // sender's uid and stored name (rankings).
    enum class Columns { Amounts, AmountsAndSenders };

    // Unit price in thousandths of a yuan, and pieces.
    std::int32_t GiftPrice() const { return row_ ? row_->Int(0) : waiting_.price; }
    std::int32_t GiftCount() const { return row_ ? row_->Int(1) : waiting_.count; }
    // 0 and "" unless selected. The name as stored, up to a NUL byte.
    std::uint64_t SenderUid() const
    {
        if (!senders_) return 0;
        return row_ ? static_cast<std::uint64_t>(row_->Int64(3)) : waiting_.uid;
    }
    std::string_view SenderName() const
    {
        if (!senders_) return {};
        return row_ ? row_->Text(4) : waiting_.name;
    }

private:
    friend class DataBase;

    // The values of a row waiting for the writer.
    struct Waiting {
        std::int32_t price = 0;
        std::int32_t count = 0;
        std::uint64_t uid = 0;
        std::string_view name;
    };

    // A row of the file: visit(giftPrice, giftCount, timeStamp[, sendUserUID, sendUserName]).
    GiftRowView(const SqlRow& row, bool senders) : row_(&row), senders_(senders) {}
    GiftRowView(const Waiting& waiting, bool senders) : waiting_(waiting), senders_(senders) {}
    // A file row's stamp.
    std::int64_t TimeStamp() const { return row_->Int64(2); }

    const SqlRow* row_ = nullptr;  // none: waiting_
    Waiting waiting_;
    bool senders_;
};
