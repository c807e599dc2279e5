import QtQuick
import QtTest
import Corvalen 1.0
import CorvalenTest 1.0

// One danmaku row: the colours and badge of each kind of sender, the
// compact layout below 600 px with at most three lines, viewer texts shown
// as plain text, and the hover colour.
Item {
    id: scene
    width: 900
    height: 700

    Item {
        id: host
        width: 800
        height: 600
    }

    PageTest {
        id: testCase
        name: "DanmakuMessage"
        when: windowShown

        Component {
            id: rowComponent
            DanmakuMessage {}
        }

        // The pointer rests outside every row.
        function init() {
            mouseMove(scene, scene.width - 1, scene.height - 1)
        }

        // A row of `width` px: a width set by its user replaces the parent's.
        function rowOf(width, properties) {
            const row = createTemporaryObject(rowComponent, host, properties)
            row.width = width
            return row
        }

        function test_styleByType_data() {
            return [
                { tag: "governor", type: 1, colour: "#ffb11b", badge: true, badgeText: "舰长", badgeBack: "#fff3e0", badgeInk: "#ffb11b" },
                { tag: "admiral", type: 2, colour: "#ffb11b", badge: true, badgeText: "舰长", badgeBack: "#fff3e0", badgeInk: "#ffb11b" },
                { tag: "captain", type: 3, colour: "#ffb11b", badge: true, badgeText: "舰长", badgeBack: "#fff3e0", badgeInk: "#ffb11b" },
                { tag: "viewer", type: 0, colour: "#6a5acd", badge: false },
                { tag: "third style", type: -1, colour: "#e8a798", badge: true, badgeText: "", badgeBack: "#f3f0ff", badgeInk: "#6a5acd" },
            ]
        }
        function test_styleByType(data) {
            const row = createTemporaryObject(rowComponent, host,
                                              { userName: "观众", messageText: "你好", messageTime: "12:34", messageType: data.type })
            verify(row)
            compare(row.width, host.width)            // follows its parent
            verify(Qt.colorEqual(row.border.color, data.colour), String(row.border.color))
            compare(row.border.width, 1)
            compare(row.radius, 6)
            verify(Qt.colorEqual(child(row, "typeBar").color, data.colour))
            compare(child(row, "typeBar").width, 3)
            compare(child(row, "typeBar").height, row.height)
            verify(Qt.colorEqual(child(row, "nameText").color, data.colour))
            const badge = child(row, "badge")
            compare(badge.visible, data.badge)
            if (data.badge) {
                compare(child(row, "badgeText").text, data.badgeText)
                verify(Qt.colorEqual(badge.color, data.badgeBack))
                verify(Qt.colorEqual(child(row, "badgeText").color, data.badgeInk))
                compare(badge.height, 20)
                compare(badge.width, child(row, "badgeText").implicitWidth + 12)
            }
            compare(child(row, "nameText").text, "观众")
            compare(child(row, "messageLabel").text, "你好")
            compare(child(row, "timeText").text, "12:34")
            verify(Qt.colorEqual(row.color, "#faf8f7"))
        }

        function test_sizesFollowTheRowsWidth_data() {
            return [
                { tag: "wide", width: 700, compact: false, name: 14, message: 13, time: 11, left: 20, top: 12, pad: 24, gap: 6 },
                { tag: "600", width: 600, compact: false, name: 14, message: 13, time: 11, left: 20, top: 12, pad: 24, gap: 6 },
                { tag: "599", width: 599, compact: true, name: 12, message: 12, time: 10, left: 15, top: 8, pad: 20, gap: 4 },
            ]
        }
        function test_sizesFollowTheRowsWidth(data) {
            const row = rowOf(data.width, { userName: "甲", messageText: "乙", messageTime: "00:01" })
            compare(row.isCompact, data.compact)
            compare(child(row, "nameText").font.pixelSize, data.name)
            compare(child(row, "messageLabel").font.pixelSize, data.message)
            compare(child(row, "timeText").font.pixelSize, data.time)
            const lines = child(row, "lines")
            compare(lines.x, data.left)
            compare(lines.y, data.top)
            compare(lines.spacing, data.gap)
            compare(row.height, lines.height + data.pad)
            // the time sits at the column's right edge
            compare(child(row, "timeText").horizontalAlignment, Text.AlignRight)
            compare(child(row, "timeText").width, lines.width)
        }

        function test_longTextCompactShowsThreeLinesElided() {
            const longText = "这是一条很长很长的弹幕，".repeat(40) + "LongWordWithoutAnyBreakAtAll".repeat(10)
            const narrow = rowOf(400, { messageText: longText })
            const narrowLabel = child(narrow, "messageLabel")
            compare(narrowLabel.lineCount, 3)
            verify(narrowLabel.truncated)
            compare(narrowLabel.elide, Text.ElideRight)

            const wide = rowOf(700, { messageText: longText })
            const wideLabel = child(wide, "messageLabel")
            verify(wideLabel.lineCount > 3, "lines: " + wideLabel.lineCount)
            verify(!wideLabel.truncated)
            verify(wide.height > narrow.height)
            // a word too long for the line is broken inside, never past the edge
            const word = rowOf(700, { messageText: "W".repeat(300) })
            verify(child(word, "messageLabel").lineCount > 1)
            verify(child(word, "messageLabel").contentWidth <= child(word, "lines").width)
        }

        function test_viewerTextsArePlainText() {
            const row = createTemporaryObject(rowComponent, host,
                                              { userName: "<b>名字</b>", messageText: "<img src=x><a href='y'>点</a>", messageTime: "<i>1</i>", messageType: 3 })
            for (const name of ["nameText", "messageLabel", "timeText", "badgeText"])
                compare(child(row, name).textFormat, Text.PlainText, name)
            compare(child(row, "nameText").text, "<b>名字</b>")
            compare(child(row, "messageLabel").text, "<img src=x><a href='y'>点</a>")
        }

        function test_hoverTintsTheRow() {
            const row = createTemporaryObject(rowComponent, host, { userName: "甲", messageText: "乙" })
            mouseMove(row, row.width / 2, row.height / 2)
            tryVerify(() => Qt.colorEqual(row.color, "#f5f2f1"), 2000)
            mouseMove(scene, scene.width - 1, scene.height - 1)
            tryVerify(() => Qt.colorEqual(row.color, "#faf8f7"), 2000)
            // a click changes nothing
            mouseClick(row)
            compare(row.messageText, "乙")
        }
    }
}
