#pragma once

// Local calendar days and months of the system time zone, for the keyword
// replies. Nothing here throws: a day whose midnight does not exist (a clock
// change at 00:00) starts at the first instant that falls on it, and a day
// whose midnight repeats starts at the first of the two.

#include <chrono>
#include <cstdint>

struct LocalDate {
    int year = 1970;
    int month = 1;  // 1 to 12
    int day = 1;    // 1 to 31

    bool operator==(const LocalDate&) const = default;
};

namespace LocalCalendar {

using SystemTime = std::chrono::system_clock::time_point;

LocalDate DateOf(SystemTime time);
// Days of `month` of `year` (Gregorian leap rule).
int DaysInMonth(int year, int month);
// The first instant of the local day `date`, in microseconds since 1970.
std::int64_t StartOfDayMicroseconds(const LocalDate& date);
// The day after `date`, across month and year ends.
LocalDate NextDay(const LocalDate& date);

// A half-open span [start, end) of microseconds since 1970.
struct Period {
    std::int64_t start = 0;
    std::int64_t end = 0;
};
// From the first day's start up to, not including, the start of the day
// after the last day.
Period Days(const LocalDate& first, const LocalDate& last);
Period Month(int year, int month);

}  // namespace LocalCalendar
