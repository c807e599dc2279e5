// Checks shared by the settings page tests. `test` is the calling TestCase.
.pragma library

// Every text shown by a Text item under `item`, in tree order.
function texts(item) {
    let found = []
    if (item.text !== undefined && item.textFormat !== undefined && item.placeholderText === undefined
            && item.visible)
        found.push(String(item.text))
    for (let i = 0; i < item.children.length; ++i)
        found = found.concat(texts(item.children[i]))
    return found
}

// Fails unless every one of `expected` is shown somewhere under `page`.
function expectTexts(test, page, expected) {
    const shown = texts(page)
    for (const text of expected)
        test.verify(shown.indexOf(text) >= 0, "not shown: " + text)
}

// Every Text item the page itself made under `item` (the inner texts of
// fields and spin boxes are the style's).
function textItems(item) {
    let found = []
    if (item.textFormat !== undefined && item.text !== undefined && item.placeholderText === undefined)
        found.push(item)
    if (item.placeholderText !== undefined || item.editable !== undefined)
        return found
    for (let i = 0; i < item.children.length; ++i)
        found = found.concat(textItems(item.children[i]))
    return found
}

function dialogOf(page, test) {
    const found = test ? test.findChild(page, "feedbackDialog") : null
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

// The page has just reported `message`; the dialog is closed again so that
// later input reaches the page.
function expectError(test, page, message) {
    const dialog = dialogOf(page, test)
    test.verify(dialog, "feedbackDialog")
    test.compare(dialog.title, "提示")
    test.tryCompare(dialog, "visible", true, 5000)
    test.compare(dialog.text, message)
    dialog.close()
    test.tryCompare(dialog, "visible", false, 5000)
    dialog.text = ""
}

// The page has reported nothing.
function expectNoError(test, page) {
    const dialog = dialogOf(page, test)
    if (!dialog)
        return
    test.compare(dialog.visible, false, "unexpected message: " + dialog.text)
    test.compare(dialog.text, "")
}

// Scrolls the page (a ScrollView) so that `item` stands near its top, for
// mouse input.
function reveal(page, item) {
    const flickable = page.contentItem
    const at = item.mapToItem(flickable.contentItem, 0, 0)
    flickable.contentY = Math.max(0, Math.min(at.y - 20, flickable.contentHeight - flickable.height))
}

// Replaces the whole text of `field` as an edit of the user does (a paste):
// unlike an assignment, it keeps the field's binding.
function replaceText(field, text) {
    field.remove(0, field.length)
    field.insert(0, text)
}

// Types `text` into `field` as the user would: focus, then one key press per
// character (Latin text) or one insertion per character (any other).
function type(test, field, text) {
    field.forceActiveFocus()
    test.verify(field.activeFocus, "field has no focus")
    for (const ch of text) {
        if (/^[A-Za-z0-9 ]$/.test(ch))
            test.keyClick(ch)
        else
            field.insert(field.cursorPosition, ch)
    }
}

// The values of the role numbered `role` in every row of `model`.
function rows(model, role) {
    const values = []
    for (let row = 0; row < model.rowCount(); ++row)
        values.push(model.data(model.index(row, 0), role))
    return values
}

// The delegate of row `row` of `list`, once the list has laid it out (a
// removed row's delegate may linger a moment under its old place).
function rowItem(test, list, row) {
    test.tryVerify(() => list.itemAtIndex(row) !== null && list.itemAtIndex(row).index === row, 5000, "row " + row)
    return list.itemAtIndex(row)
}
