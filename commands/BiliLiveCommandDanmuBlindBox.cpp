// The blind-box statistics keyword replies: today, this month, a month of
// this year ("3月盲盒") and a day of this month ("15日盲盒").

#include "BiliLiveCommandDanmu.h"

#include "BlindBoxKeyword.h"
#include "Clock.h"
#include "CommandOutput.h"
#include "Config.h"
#include "DataBase.h"
#include "LocalCalendar.h"

#include <fmt/format.h>

#include <optional>

namespace {

struct Totals {
    std::int64_t count = 0;
    std::int64_t profit = 0;  // thousandths of a yuan
};

// The room owner sees every viewer's boxes, anyone else only their own.
// Nothing when the read failed: no count is known, none is said.
std::optional<Totals> Sum(const LocalCalendar::Period& period, const User& user)
{
    // The database range is inclusive; stamps are whole microseconds, so
    // [start, end - 1] is the half-open period.
    const auto from = static_cast<std::uint64_t>(period.start);
    const auto to = static_cast<std::uint64_t>(period.end - 1);
    // On the shared worker pool: the read gives up at another program's lock, as every read does.
    DataBase& db = DataBase::GetInstance();
    const auto read = user.GetUid() == Config::GetInstance().GetLiveAnchorUID()
                          ? db.GetBlindBoxes(from, to)
                          : db.GetBlindBoxesByUid(from, to, user.GetUid());
    if (!read) return std::nullopt;
    Totals totals;
    for (const auto& row : *read) {
        totals.count += row.giftCount;
        totals.profit += static_cast<std::int64_t>(row.giftCount) *
                         (static_cast<std::int64_t>(row.giftPrice) - row.originalGiftPrice);
    }
    return totals;
}

// `head` is the text up to the period's name, e.g. "{name}，3月"; the four
// answers add "盲盒数量: 0", "盲盒×{count}, 赚{amount}" and so on.
std::string Answer(const std::string& head, const Totals& totals)
{
    if (totals.count == 0) return head + "盲盒数量: 0";
    const double amount = static_cast<double>(totals.profit < 0 ? -totals.profit : totals.profit) / 1000.0;
    if (totals.profit > 0) return fmt::format("{}盲盒×{}, 赚{}", head, totals.count, amount);
    if (totals.profit < 0) return fmt::format("{}盲盒×{}, 亏{}", head, totals.count, amount);
    return fmt::format("{}盲盒×{}, 不亏不赚", head, totals.count);
}

// Silent when the boxes could not be read (another program's lock): a
// count of 0 would be false, and the viewer may ask again.
void Reply(const std::string& head, const LocalCalendar::Period& period, const User& user)
{
    const std::optional<Totals> totals = Sum(period, user);
    if (!totals) return;
    CommandOutput::Say(Answer(head, *totals), 0);
}

}  // namespace

void BiliLiveCommandDanmu::HandleTodayBlindBox(const std::string& text, const User& user)
{
    const LocalDate today = LocalCalendar::DateOf(Clock::Get().Now());
    Reply(fmt::format("{}，今日", user.GetUname()), LocalCalendar::Days(today, today), user);
}

void BiliLiveCommandDanmu::HandleThisMonthBlindBox(const std::string& text, const User& user)
{
    const LocalDate today = LocalCalendar::DateOf(Clock::Get().Now());
    Reply(fmt::format("{}，本月", user.GetUname()), LocalCalendar::Month(today.year, today.month), user);
}

void BiliLiveCommandDanmu::HandleMonthBlindBox(const std::string& text, const User& user)
{
    const auto month = ParseBlindBoxMonth(text);
    if (month < 1) return;
    const LocalDate today = LocalCalendar::DateOf(Clock::Get().Now());
    Reply(fmt::format("{}，{}月", user.GetUname(), month), LocalCalendar::Month(today.year, month), user);
}

void BiliLiveCommandDanmu::HandleDayBlindBox(const std::string& text, const User& user)
{
    const auto day = ParseBlindBoxDay(text);
    if (day < 1) return;
    const LocalDate today = LocalCalendar::DateOf(Clock::Get().Now());
    const int days = LocalCalendar::DaysInMonth(today.year, today.month);
    if (day > days) {
        CommandOutput::Say(fmt::format("{}，{}月只有{}天，没有{}日", user.GetUname(), today.month, days, day), 0);
        return;
    }
    const LocalDate date{today.year, today.month, day};
    Reply(fmt::format("{}，{}月{}日", user.GetUname(), today.month, day), LocalCalendar::Days(date, date), user);
}
