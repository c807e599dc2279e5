import QtQuick
import QtTest
import CorvalenTest 1.0

// The TestCase of the page tests (CorvalenTest 1.0 `PageTest`), with the
// helpers they share: opening a page, finding its parts, clicking them,
// waiting for loads to end and reading what the page shows. Waits end on a
// condition, never after a fixed time.
//
//     PageTest {
//         id: testCase
//         name: "GiftPage"
//         when: windowShown
//         pageType: pageComponent   // a Component, or a type name of Corvalen 1.0
//         pageHost: host            // the default parent of a page
//         loadCounter: loads        // started/finished counts of the loads, for idle()
//         ...
//     }
TestCase {
    id: pageTest

    // What createPage() opens: a Component, or a type name of Corvalen 1.0
    // (opened to fill its parent).
    property var pageType: null
    // The parent of a page opened without one.
    property Item pageHost: null
    // An object with `started` and `finished` counts of the loads of the
    // program's facade; createPage() and idle() wait until they match.
    property QtObject loadCounter: null

    // ---- opening and waiting ----

    // Opens `pageType` under `parent` (or pageHost) with `properties`, once
    // its loads have ended and its layouts stand.
    function createPage(properties, parent) {
        return openPage(pageType, parent, properties)
    }

    // Opens `type` (a Component or a type name) as createPage() does.
    function openPage(type, parent, properties) {
        const where = parent || pageHost
        let page
        if (typeof type === "string") {
            page = createTemporaryQmlObject("import Corvalen 1.0\n" + type + " { anchors.fill: parent }\n", where)
            for (const key in properties || {})
                page[key] = properties[key]
        } else {
            page = createTemporaryObject(type, where, properties || {})
        }
        verify(page, String(type))
        if (loadCounter)
            idle()
        settle(page)
        return page
    }

    // Waits until every load started so far has ended.
    function idle() {
        verify(loadCounter, "idle() needs the loadCounter")
        tryVerify(() => loadCounter.started === loadCounter.finished, 20000, "loads still running")
    }

    // Waits until the window of `item` has laid out what changed (its
    // layouts and lists polished); at once when nothing did.
    function settle(item) {
        verify(PageTestWindow.waitForPolish(item, 5000), "the window still lays out")
    }

    // Returns once the event loop has handled what was posted to it before
    // the call: the marker after which a change queued for a later turn
    // (a counted save, say) has landed or never will.
    function nextTurn() {
        let reached = false
        Qt.callLater(() => reached = true)
        tryVerify(() => reached, 5000, "the event loop did not turn")
    }

    // ---- parts and input ----

    // The child of `item` named `name`; fails when there is none.
    function child(item, name) {
        const found = findChild(item, name)
        verify(found, name)
        return found
    }

    // Scrolls the page (a ScrollView) so that `item` stands near its top.
    function reveal(page, item) {
        const flickable = page.contentItem
        const at = item.mapToItem(flickable.contentItem, 0, 0)
        flickable.contentY = Math.max(0, Math.min(at.y - 20, flickable.contentHeight - flickable.height))
        settle(page)
    }

    // Reveals `item` of `page` and clicks it.
    function clickItem(page, item) {
        reveal(page, item)
        mouseClick(item)
    }

    // Reveals the child `name` of `page` and clicks it.
    function click(page, name) {
        clickItem(page, child(page, name))
    }

    // Replaces the whole text of `field` as an edit of the user does (a
    // paste): unlike an assignment, it keeps the field's binding.
    function replaceText(field, text) {
        field.remove(0, field.length)
        field.insert(0, text)
    }

    // Types `text` into `field` as the user would: focus, then one key press
    // per character (Latin text) or one insertion per character (any other).
    function type(field, text) {
        field.forceActiveFocus()
        verify(field.activeFocus, "field has no focus")
        for (const ch of text) {
            if (/^[A-Za-z0-9 ]$/.test(ch))
                keyClick(ch)
            else
                field.insert(field.cursorPosition, ch)
        }
    }

    // ---- what the page shows ----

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
    function expectTexts(item, expected) {
        const shown = texts(item)
        for (const text of expected)
            verify(shown.indexOf(text) >= 0, "not shown: " + text + " in " + JSON.stringify(shown))
    }

    // Every Text item the page itself made under `item` (the inner texts of
    // fields and spin boxes are the style's).
    function pageTextItems(item) {
        let found = []
        if (item.textFormat !== undefined && item.text !== undefined && item.placeholderText === undefined)
            found.push(item)
        if (item.placeholderText !== undefined || item.editable !== undefined)
            return found
        for (let i = 0; i < item.children.length; ++i)
            found = found.concat(pageTextItems(item.children[i]))
        return found
    }

    // Every Text item under `item` whose text is `text`.
    function textItemsShowing(item, text) {
        let found = []
        if (item.textFormat !== undefined && String(item.text) === text)
            found.push(item)
        for (let i = 0; i < item.children.length; ++i)
            found = found.concat(textItemsShowing(item.children[i], text))
        return found
    }

    // Where the glyphs of the Text item `text` stand, as its alignment lays
    // them out, in the coordinates of `item`.
    function paintedRect(text, item) {
        let left = 0
        if (text.horizontalAlignment === Text.AlignHCenter)
            left = (text.width - text.contentWidth) / 2
        else if (text.horizontalAlignment === Text.AlignRight)
            left = text.width - text.contentWidth
        const at = text.mapToItem(item, left, 0)
        return Qt.rect(at.x, at.y, text.contentWidth, text.height)
    }

    // Fails unless the figure (valueText) and caption (titleText) of each
    // StatsCard named in `names` are shown whole inside their card, and no
    // two figures overlap.
    function expectFiguresFit(page, names) {
        const figures = []
        for (const name of names) {
            const card = child(page, name)
            for (const line of ["valueText", "titleText"]) {
                const text = child(card, line)
                verify(!text.truncated, name + " cut short: " + text.text)
                const r = paintedRect(text, card)
                verify(r.x >= 0 && r.x + r.width <= card.width,
                       name + " " + text.text + " spans " + r.x + " to " + (r.x + r.width) + " of " + card.width)
            }
            figures.push({ name: name, rect: paintedRect(child(card, "valueText"), page) })
        }
        for (let i = 0; i < figures.length; ++i) {
            for (let j = i + 1; j < figures.length; ++j) {
                const a = figures[i].rect
                const b = figures[j].rect
                const apart = a.x + a.width <= b.x || b.x + b.width <= a.x || a.y + a.height <= b.y || b.y + b.height <= a.y
                verify(apart, figures[i].name + " overlaps " + figures[j].name)
            }
        }
    }

    // Fails unless every item named in `names` is shown and lies whole
    // within the card named `cardName`, and the card within the width the
    // page shows: a page scrolls only up and down, so whatever reaches past
    // its right edge can never be seen. A StatsCard's figure counts as its
    // glyphs stand.
    function expectInsideWidth(page, cardName, names) {
        const view = page.contentItem
        verify(view.contentWidth <= view.width, "content " + view.contentWidth + " wide in " + view.width)
        const card = child(page, cardName)
        const bounds = card.mapToItem(view, 0, 0, card.width, card.height)
        verify(bounds.x >= 0 && bounds.x + bounds.width <= view.width,
               cardName + " spans " + bounds.x + " to " + (bounds.x + bounds.width) + " of " + view.width)
        for (const name of names) {
            const item = child(page, name)
            verify(item.visible, name + " hidden")
            const figure = findChild(item, "valueText")
            const r = figure ? paintedRect(figure, view) : item.mapToItem(view, 0, 0, item.width, item.height)
            verify(r.x >= bounds.x && r.x + r.width <= bounds.x + bounds.width,
                   name + " spans " + r.x + " to " + (r.x + r.width) + ", its card " + bounds.x + " to "
                   + (bounds.x + bounds.width))
        }
    }

    // The delegate of row `row` of `list`, once the list has laid it out (a
    // removed row's delegate may linger a moment under its old place).
    function rowItem(list, row) {
        tryVerify(() => {
            const item = list.itemAtIndex(row)
            return item !== null && (item.index === undefined || item.index === row)
        }, 5000, "row " + row)
        return list.itemAtIndex(row)
    }

    // The text of the child `name` of every row of `list`.
    function column(list, name) {
        const values = []
        for (let row = 0; row < list.count; ++row)
            values.push(String(findChild(rowItem(list, row), name).text))
        return values
    }

    // The values of the role numbered `role` in every row of `model`.
    function modelColumn(model, role) {
        const values = []
        for (let row = 0; row < model.rowCount(); ++row)
            values.push(model.data(model.index(row, 0), role))
        return values
    }

    // ---- the page's feedback dialog ----

    function feedbackDialog(page) {
        const found = findChild(page, "feedbackDialog")
        if (found)
            return found
        for (const list of [page.contentData, page.data]) {
            if (!list)
                continue
            for (let i = 0; i < list.length; ++i)
                if (list[i] && list[i].objectName === "feedbackDialog")
                    return list[i]
        }
        return null
    }

    // The page has just reported `message`; the dialog is closed again so
    // that later input reaches the page.
    function expectError(page, message) {
        const dialog = feedbackDialog(page)
        verify(dialog, "feedbackDialog")
        compare(dialog.title, "提示")
        tryCompare(dialog, "visible", true, 5000)
        compare(dialog.text, message)
        dialog.close()
        tryCompare(dialog, "visible", false, 5000)
        dialog.text = ""
    }

    // The page has reported nothing.
    function expectNoError(page) {
        const dialog = feedbackDialog(page)
        if (!dialog)
            return
        compare(dialog.visible, false, "unexpected message: " + dialog.text)
        compare(dialog.text, "")
    }

    // ---- days ----

    // The local calendar day of `date` as "yyyy-MM-dd".
    function localDay(date) {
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
}
