// Calendar days of the date pages (statistics, danmaku record).
//
// A date chosen on a page is a local Date. A date that comes back from the
// program (a QDate echoed by an answer signal) reaches QML as a Date at UTC
// midnight of its day, which the local getters read as the day before west
// of Greenwich; so an echoed date is read by its UTC fields and a chosen
// one by its local fields.
.pragma library

// True when the echoed date `echoed` names the local calendar day of `chosen`.
function sameDay(echoed, chosen) {
    if (!echoed || !chosen)
        return false
    const answer = new Date(echoed)
    const selected = new Date(chosen)
    if (isNaN(answer.getTime()) || isNaN(selected.getTime()))
        return false
    return answer.getUTCFullYear() === selected.getFullYear()
        && answer.getUTCMonth() === selected.getMonth()
        && answer.getUTCDate() === selected.getDate()
}

// Days of the month `month` (0 January) of `year`.
function daysInMonth(year, month) {
    return new Date(year, month + 1, 0).getDate()
}

// Weekday (0 Sunday to 6 Saturday) of the first day of the month of `date`.
function firstWeekday(date) {
    return new Date(date.getFullYear(), date.getMonth(), 1).getDay()
}

// The day of the month that cell `index` (0 to 41, weeks from Sunday) of the
// month of `date` stands for; 0 for a blank cell.
function dayOfCell(date, index) {
    const day = index - firstWeekday(date) + 1
    return day >= 1 && day <= daysInMonth(date.getFullYear(), date.getMonth()) ? day : 0
}

// `date` moved by `months` months, the day kept where the target month has
// it and otherwise the target month's last day (31 March back one month:
// 28 or 29 February). The time of day is kept.
function addMonthsClamped(date, months) {
    const moved = new Date(date)
    const day = moved.getDate()
    moved.setDate(1)
    moved.setMonth(moved.getMonth() + months)
    moved.setDate(Math.min(day, daysInMonth(moved.getFullYear(), moved.getMonth())))
    return moved
}
