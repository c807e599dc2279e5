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
