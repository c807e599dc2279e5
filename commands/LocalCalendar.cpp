#include "LocalCalendar.h"

#include <ctime>

namespace LocalCalendar {
namespace {

LocalDate DateOfSeconds(std::time_t seconds)
{
    std::tm local{};
    localtime_r(&seconds, &local);
    return LocalDate{local.tm_year + 1900, local.tm_mon + 1, local.tm_mday};
}

bool Before(const LocalDate& a, const LocalDate& b)
{
    if (a.year != b.year) return a.year < b.year;
    if (a.month != b.month) return a.month < b.month;
    return a.day < b.day;
}

}  // namespace

LocalDate DateOf(SystemTime time) { return DateOfSeconds(std::chrono::system_clock::to_time_t(time)); }

int DaysInMonth(int year, int month)
{
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month < 1 || month > 12) return 0;
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : kDays[month - 1];
}

LocalDate NextDay(const LocalDate& date)
{
    if (date.day < DaysInMonth(date.year, date.month)) return {date.year, date.month, date.day + 1};
    if (date.month < 12) return {date.year, date.month + 1, 1};
    return {date.year + 1, 1, 1};
}

std::int64_t StartOfDayMicroseconds(const LocalDate& date)
{
    // mktime gives a guess near local midnight; the exact start is the first
    // second whose local date is not before `date`, found by bisection over a
    // window wider than any UTC offset change.
    std::tm midnight{};
    midnight.tm_year = date.year - 1900;
    midnight.tm_mon = date.month - 1;
    midnight.tm_mday = date.day;
    midnight.tm_isdst = -1;
    const std::time_t guess = std::mktime(&midnight);
    constexpr std::time_t kWindow = 2 * 86400;
    std::time_t low = guess - kWindow;   // local date before `date`
    std::time_t high = guess + kWindow;  // local date not before `date`
    while (high - low > 1) {
        const std::time_t middle = low + (high - low) / 2;
        if (Before(DateOfSeconds(middle), date)) {
            low = middle;
        } else {
            high = middle;
        }
    }
    return static_cast<std::int64_t>(high) * 1'000'000;
}

Period Days(const LocalDate& first, const LocalDate& last)
{
    return Period{StartOfDayMicroseconds(first), StartOfDayMicroseconds(NextDay(last))};
}

Period Month(int year, int month)
{
    return Days(LocalDate{year, month, 1}, LocalDate{year, month, DaysInMonth(year, month)});
}

}  // namespace LocalCalendar
