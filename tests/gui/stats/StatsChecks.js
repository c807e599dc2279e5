// Checks shared by the statistics and record page tests. `test` is the
// calling TestCase.
.pragma library

// Every visible text shown by a Text item under `item`, in tree order.
function texts(item) {
    let found = []
    if (!item.visible)
        return found
    if (item.text !== undefined && item.textFormat !== undefined && item.placeholderText === undefined)
        found.push(String(item.text))
    for (let i = 0; i < item.children.length; ++i)
        found = found.concat(texts(item.children[i]))
    return found
}

// Fails unless every one of `expected` is shown somewhere under `item`.
function expectTexts(test, item, expected) {
    const shown = texts(item)
    for (const text of expected)
        test.verify(shown.indexOf(text) >= 0, "not shown: " + text + " in " + JSON.stringify(shown))
}

// Every Text item under `item` whose text is `text`.
function textItems(item, text) {
    let found = []
    if (item.textFormat !== undefined && String(item.text) === text)
        found.push(item)
    for (let i = 0; i < item.children.length; ++i)
        found = found.concat(textItems(item.children[i], text))
    return found
}

// Scrolls the page (a ScrollView) so that `item` stands near its top.
function reveal(page, item) {
    const flickable = page.contentItem
    const at = item.mapToItem(flickable.contentItem, 0, 0)
    flickable.contentY = Math.max(0, Math.min(at.y - 20, flickable.contentHeight - flickable.height))
}

// The delegate of row `row` of `list`, once laid out.
function rowItem(test, list, row) {
    test.tryVerify(() => list.itemAtIndex(row) !== null, 5000, "row " + row)
    return list.itemAtIndex(row)
}

// The value of `name`'s child text of every row of `list`.
function column(test, list, name) {
    const values = []
    for (let row = 0; row < list.count; ++row)
        values.push(String(test.findChild(rowItem(test, list, row), name).text))
    return values
}

// The local calendar day of `date` as "yyyy-MM-dd".
function day(date) {
    const pad = n => (n < 10 ? "0" : "") + n
    return date.getFullYear() + "-" + pad(date.getMonth() + 1) + "-" + pad(date.getDate())
}

// A date echoed by an answer of the program (a QDate reaches QML at UTC
// midnight of its day) as "yyyy-MM-dd".
function echoedDay(date) {
    const pad = n => (n < 10 ? "0" : "") + n
    return date.getUTCFullYear() + "-" + pad(date.getUTCMonth() + 1) + "-" + pad(date.getUTCDate())
}

// Month and year steps of a statistics page from the days a target month
// may lack: every start day × every step, with the day the page must ask
// for afterwards: the same day of the target month, or its last day when
// the month is shorter. `period` is the chooser the step is made on.
function monthStepCases() {
    const starts = [[2023, 0, 28], [2023, 0, 29], [2023, 0, 30], [2023, 0, 31], [2023, 2, 31], [2024, 1, 29]]
    const steps = [
        { name: "◀", period: 0, button: "previousMonthBtn", months: -1 },
        { name: "▶", period: 0, button: "nextMonthBtn", months: 1 },
        { name: "year ◀", period: 1, button: "previousYearBtn", months: -12 },
        { name: "year ▶", period: 1, button: "nextYearBtn", months: 12 },
        { name: "2月", period: 1, button: "monthCell1", month: 1 },
        { name: "4月", period: 1, button: "monthCell3", month: 3 },
    ]
    const leap = y => (y % 4 === 0 && y % 100 !== 0) || y % 400 === 0
    const length = (y, m) => [31, leap(y) ? 29 : 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31][m]
    const pad = n => (n < 10 ? "0" : "") + n
    const cases = []
    for (const [year, month, day] of starts) {
        for (const step of steps) {
            const target = step.month !== undefined ? year * 12 + step.month : year * 12 + month + step.months
            const y = Math.floor(target / 12)
            const m = target % 12
            cases.push({
                tag: year + "-" + pad(month + 1) + "-" + pad(day) + " " + step.name,
                start: [year, month, day],
                period: step.period,
                button: step.button,
                asked: y + "-" + pad(m + 1) + "-" + pad(Math.min(day, length(y, m))),
                header: step.period === 0 ? y + "年" + pad(m + 1) + "月" : y + "年",
            })
        }
    }
    return cases
}
