import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import QtQml
import Tamrisk 1.0
import "components"
import "Palette.js" as Palette
import "CalendarDay.js" as CalendarDay

// The statistics page of one kind of present (gifts, blind boxes) for one
// local day or month: totals, the sender ranking, and for a day the picture
// exports. A page of a kind sets what differs: its texts and object names,
// `kind` (the facade's calls are named after it: Load<kind>DataAsync,
// Export<kind>Images...), the profit card and ranking, and it passes the
// facade's answers of its kind to showRanking, showTotals and exportEnded.
// Every figure comes from DataBaseShow; an answer is shown only when it
// echoes what the page shows now, since answers of several loads arrive in
// any order. A period whose history could not be read (another program
// holding the file) shows no figure and no ranking but says so, and is
// asked for again every `retryInterval` until it is read.
ScrollView {
    id: root
    objectName: "root"

    readonly property bool isCompact: width < 600
    readonly property int titleSize: isCompact ? Palette.fontXLarge : Palette.fontTitle
    readonly property int cardTitleSize: isCompact ? Palette.fontLarge : Palette.fontHeading
    readonly property int pageMargin: isCompact ? 12 : 20
    readonly property bool isDesktop: ["windows", "linux", "osx", "macos"].indexOf(Qt.platform.os) >= 0
    readonly property bool showExports: !isCompact && isDesktop

    // What a page of a kind sets. `itemName` makes the texts ("礼物": "礼物统计",
    // "📅 日礼物", "礼物个数"...); `cardName` and `exportName` begin the object
    // names of the card and of the export options.
    property string kind: ""
    property string itemName: ""
    property string icon: ""
    property string cardName: ""
    property string exportName: ""
    property string showTimeText: ""
    // The total profit card and the ranking by profit.
    property bool showsProfit: false

    // 0 a day, 1 a month.
    property int selectedPeriod: 0
    // 0 by value, 1 by quantity, 2 by profit.
    property int selectedRankingType: 0
    // The chosen day; for a month only its year and month count.
    property date selectedDate: new Date()
    // From the click on an export until the end of an export of this kind.
    property bool exportBtnRunning: false
    // The ranking, the totals of what the page shows could not be read.
    property bool rankingUnread: false
    property bool totalsUnread: false
    // Between two loads of what could not be read, in milliseconds.
    property int retryInterval: 2000
    // Why the last export wrote nothing; empty when it ran.
    property string exportFailure: ""

    contentWidth: availableWidth

    // Calls the facade's `action` of this page's kind ("*" stands for it).
    function call(action, ...args) {
        DataBaseShow[action.replace("*", kind)](...args)
    }
    function reloadRanking() {
        call("Load*DataAsync", selectedPeriod, selectedRankingType, selectedDate)
    }
    function reloadTotals() {
        call("Load*StatsAsync", selectedPeriod, selectedDate)
    }
    function reloadAll() {
        reloadRanking()
        reloadTotals()
    }
    // A new selection: what could not be read was another one's.
    function choosePeriod(period) {
        selectedPeriod = period
        rankingUnread = totalsUnread = false
        reloadAll()
    }
    function chooseRanking(type) {
        selectedRankingType = type
        rankingUnread = false
        reloadRanking()
    }
    function chooseDate(day) {
        selectedDate = day
        rankingUnread = totalsUnread = false
        reloadAll()
    }
    function startExport() {
        exportBtnRunning = true
        exportFailure = ""
    }
    function exportByTime() {
        startExport()
        call("Export*Images", selectedPeriod, selectedDate, exportCountSpinBox.value, exportMinValueSpinBox.value,
             exportMaxValueSpinBox.value, whetherShowTimeToggle.value)
    }
    function exportMerged() {
        startExport()
        call("Export*ImagesMerge", selectedPeriod, selectedDate, exportCountSpinBox.value,
             exportMinValueSpinBox.value, exportMaxValueSpinBox.value, whetherShowTimeToggle.value)
    }
    function exportSender(uid, name) {
        startExport()
        call("Export*ImagesByUid", selectedPeriod, selectedDate, exportCountSpinBox.value, uid, name,
             exportMinValueSpinBox.value, exportMaxValueSpinBox.value, whetherShowTimeToggle.value)
    }

    // The answers of the page's kind.
    function showRanking(model, period, rankingType, date) {
        if (period !== selectedPeriod || rankingType !== selectedRankingType || !CalendarDay.sameDay(date, selectedDate))
            return
        rankingListView.model = model
        rankingUnread = false
    }
    function showTotals(totalValue, totalQuantity, totalProfit, period, date) {
        if (period !== selectedPeriod || !CalendarDay.sameDay(date, selectedDate))
            return
        totalBoxesCard.value = String(totalQuantity)
        totalValueCard.value = Number(totalValue).toLocaleString(Qt.locale(), 'f', 2)
        if (showsProfit)
            totalProfitCard.value = Number(totalProfit).toLocaleString(Qt.locale(), 'f', 2)
        totalsUnread = false
    }
    function exportEnded() {
        exportBtnRunning = false
    }
    // DataBaseShow.readFailed: a failure of this kind's ranking, totals or
    // export. No figure stands for what could not be read, not even an old
    // one.
    function readFailed(what, period, date) {
        if (what === kind + "Export") {
            exportFailure = "没有导出：暂时读不到这一天的记录（可能有其他程序正占用历史记录文件），请稍后再试。"
            return
        }
        if (period !== selectedPeriod || !CalendarDay.sameDay(date, selectedDate))
            return
        if (what === kind + "Ranking") {
            rankingListView.model = null
            rankingUnread = true
        } else if (what === kind + "Totals") {
            totalBoxesCard.value = totalValueCard.value = totalProfitCard.value = "—"
            totalsUnread = true
        } else {
            return
        }
        retryTimer.restart()
    }

    Timer {
        id: retryTimer
        interval: root.retryInterval
        onTriggered: {
            if (root.rankingUnread)
                root.reloadRanking()
            if (root.totalsUnread)
                root.reloadTotals()
        }
    }

    Connections {
        target: DataBaseShow
        function onReadFailed(what, period, date) {
            root.readFailed(what, period, date)
        }
    }

    Component.onCompleted: reloadAll()

    component PlainButton: Button {
        id: plain
        implicitHeight: 40
        leftPadding: 14
        rightPadding: 14
        background: Rectangle {
            radius: Palette.radiusField
            color: plain.pressed ? Palette.border : Palette.plainButton
            border.width: 1
            border.color: Palette.off
            opacity: plain.enabled ? 1 : 0.6
        }
        contentItem: Text {
            text: plain.text
            textFormat: Text.PlainText
            font.pixelSize: Palette.fontBody
            color: plain.enabled ? Palette.textMain : Palette.textWeak
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
        }
    }

    component FieldSpinBox: SpinBox {
        id: spin
        editable: true
        stepSize: 1
        Layout.fillWidth: true
        font.pixelSize: Palette.fontBody
        background: Rectangle {
            implicitWidth: 140
            implicitHeight: 40
            radius: Palette.radiusField
            color: Palette.field
            border.width: 1
            border.color: spin.activeFocus ? Palette.accent : Palette.border
        }
    }

    component FigureCard: StatsCard {
        value: "0.00"
        Layout.fillWidth: true
        Layout.preferredWidth: 1
        Layout.preferredHeight: 100
    }

    // On a compact page the ranking buttons share the width of their row.
    component RankingButton: ChoiceButton {
        required property int rankingType
        Layout.fillWidth: root.isCompact
        Layout.preferredWidth: root.isCompact ? 1 : -1
        cornerRadius: height / 2
        chosen: root.selectedRankingType === rankingType
        onClicked: root.chooseRanking(rankingType)
    }

    Column {
        id: content
        objectName: "content"
        width: root.width
        spacing: root.isCompact ? 12 : 20
        topPadding: root.isCompact ? 12 : 20
        bottomPadding: root.isCompact ? 12 : 20

        Text {
            id: pageTitle
            objectName: "pageTitle"
            anchors.horizontalCenter: parent.horizontalCenter
            text: root.itemName + "统计"
            textFormat: Text.PlainText
            font.pixelSize: root.titleSize
            font.weight: Font.Medium
            color: Palette.textMain
        }

        Card {
            id: statisticsCard
            objectName: root.cardName + "Card"
            x: root.pageMargin
            width: parent.width - 2 * root.pageMargin
            height: cardContent.implicitHeight + 2 * cardContent.anchors.margins

            ColumnLayout {
                id: cardContent
                objectName: root.cardName + "CardContent"
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.top: parent.top
                anchors.margins: root.isCompact ? 15 : 25
                spacing: root.isCompact ? 12 : 20

                CardHeader {
                    icon: root.icon
                    title: root.itemName + "统计"
                    size: root.cardTitleSize
                }
                Rectangle {
                    Layout.fillWidth: true
                    implicitHeight: 1
                    color: Palette.divider
                }

                RowLayout {
                    Layout.fillWidth: true
                    spacing: 10
                    Repeater {
                        model: [{ name: "dailyBtn", text: "📅 日" }, { name: "monthlyBtn", text: "📆 月" }]
                        ChoiceButton {
                            required property var modelData
                            required property int index
                            objectName: modelData.name
                            text: modelData.text + root.itemName
                            framed: true
                            chosen: root.selectedPeriod === index
                            Layout.fillWidth: true
                            Layout.preferredWidth: 1
                            Layout.preferredHeight: 45
                            onClicked: root.choosePeriod(index)
                        }
                    }
                }

                DayMonthChooser {
                    objectName: "chooser"
                    date: root.selectedDate
                    monthly: root.selectedPeriod === 1
                    Layout.fillWidth: true
                    onChosen: day => root.chooseDate(day)
                }

                // Export options (desktop, not compact).
                GridLayout {
                    id: exportOptions
                    objectName: "exportOptions"
                    visible: root.showExports
                    columns: 3
                    columnSpacing: 15
                    rowSpacing: 10
                    Layout.fillWidth: true

                    ColumnLayout {
                        Layout.fillWidth: true
                        Layout.preferredWidth: 1
                        LabelText { text: "单页" + root.itemName + "数" }
                        // At least 1: an export of 0 pictures per page would never end.
                        FieldSpinBox {
                            id: exportCountSpinBox
                            objectName: root.exportName + "ExportCountSpinBox"
                            from: 1
                            to: 50
                            value: 7
                        }
                    }
                    ColumnLayout {
                        Layout.fillWidth: true
                        Layout.preferredWidth: 1
                        LabelText { text: "最低价值(元)" }
                        FieldSpinBox {
                            id: exportMinValueSpinBox
                            objectName: root.exportName + "ExportMinValueSpinBox"
                            from: 0
                            to: 500
                            value: 0
                        }
                    }
                    ColumnLayout {
                        Layout.fillWidth: true
                        Layout.preferredWidth: 1
                        LabelText { text: "最高价值(元)" }
                        FieldSpinBox {
                            id: exportMaxValueSpinBox
                            objectName: root.exportName + "ExportMaxValueSpinBox"
                            from: 20
                            to: 100000
                            value: 100000
                        }
                    }
                    RowLayout {
                        Layout.columnSpan: 3
                        spacing: 10
                        LabelText { text: root.showTimeText }
                        ToggleSwitch {
                            id: whetherShowTimeToggle
                            objectName: "whetherShowTimeToggle"
                            // The export option, kept equal to the switch.
                            property bool value: true
                            checked: true
                            onCheckedChanged: value = checked
                        }
                    }
                }

                Flow {
                    id: actions
                    objectName: "actions"
                    Layout.fillWidth: true
                    spacing: 10

                    PlainButton {
                        objectName: "refreshBtn"
                        text: root.isCompact ? "🔄 刷新" : "🔄 刷新数据"
                        onClicked: root.reloadAll()
                    }
                    PlainButton {
                        objectName: "exportBtnByTime"
                        visible: root.selectedPeriod === 0 && root.showExports
                        enabled: !root.exportBtnRunning
                        text: root.exportBtnRunning ? "处理中..." : "📤 按时间导出图片"
                        onClicked: root.exportByTime()
                    }
                    PlainButton {
                        objectName: "exportBtnMerge"
                        visible: root.selectedPeriod === 0 && root.showExports
                        enabled: !root.exportBtnRunning
                        text: root.exportBtnRunning ? "处理中..." : "📤 导出合并图片"
                        onClicked: root.exportMerged()
                    }
                    PlainButton {
                        objectName: "openFolderBtn"
                        visible: root.selectedPeriod === 0 && root.showExports
                        text: "📂 打开图片文件夹"
                        onClicked: root.call("Open*ImagesDir")
                    }
                }

                NoticeBox {
                    objectName: "exportNotice"
                    Layout.fillWidth: true
                    text: root.exportFailure
                }

                NoticeBox {
                    objectName: "unreadNotice"
                    Layout.fillWidth: true
                    text: root.rankingUnread || root.totalsUnread
                          ? "暂时读不到这段时间的记录（可能有其他程序正占用历史记录文件），稍后会自动重新读取。" : ""
                }

                // As many cards to a row as leave each the room of a large
                // total at the card's least figure size: on the page of a
                // 360 px window the profit card takes a row of its own.
                GridLayout {
                    id: totals
                    objectName: "totals"
                    readonly property int leastCardWidth: 100
                    readonly property int cardCount: root.showsProfit ? 3 : 2
                    columns: Math.max(1, Math.min(cardCount, Math.floor((width + columnSpacing)
                                                                         / (leastCardWidth + columnSpacing))))
                    columnSpacing: 15
                    rowSpacing: 15
                    Layout.fillWidth: true
                    FigureCard {
                        id: totalBoxesCard
                        objectName: "totalBoxesCard"
                        title: root.itemName + "个数"
                        value: "0"
                        valueColor: Palette.accent
                    }
                    FigureCard {
                        id: totalValueCard
                        objectName: "totalValueCard"
                        title: root.itemName + "总价值"
                        valueColor: Palette.gold
                    }
                    // A loss shows only by its minus sign.
                    FigureCard {
                        id: totalProfitCard
                        objectName: "totalProfitCard"
                        visible: root.showsProfit
                        Layout.columnSpan: totals.columns === 2 ? 2 : 1
                        title: "总盈亏"
                        valueColor: Palette.good
                    }
                }

                // The ranking's title with its buttons at the right; on a
                // compact page the buttons go on a row of their own under
                // it, as the title and three buttons are wider than a
                // 360 px window.
                GridLayout {
                    objectName: "rankingHeader"
                    Layout.fillWidth: true
                    columns: root.isCompact ? 1 : 3
                    columnSpacing: 8
                    rowSpacing: 8
                    Text {
                        text: root.itemName + "排行榜"
                        textFormat: Text.PlainText
                        font.pixelSize: root.cardTitleSize
                        font.weight: Font.Medium
                        color: Palette.textMain
                    }
                    Item {
                        visible: !root.isCompact
                        Layout.fillWidth: true
                    }
                    RowLayout {
                        objectName: "rankingButtons"
                        Layout.fillWidth: root.isCompact
                        spacing: 8
                        RankingButton {
                            objectName: "valueRankingBtn"
                            text: "价值排行"
                            rankingType: 0
                        }
                        RankingButton {
                            objectName: "quantityRankingBtn"
                            text: "数量排行"
                            rankingType: 1
                        }
                        RankingButton {
                            objectName: "profitRankingBtn"
                            visible: root.showsProfit
                            text: "盈亏排行"
                            rankingType: 2
                        }
                    }
                }

                Rectangle {
                    objectName: "rankingBox"
                    Layout.fillWidth: true
                    Layout.preferredHeight: 300
                    radius: Palette.radiusField
                    color: Palette.card
                    border.width: 1
                    border.color: Palette.divider

                    ListView {
                        id: rankingListView
                        objectName: "rankingListView"
                        anchors.fill: parent
                        anchors.margins: 10
                        clip: true
                        spacing: 10
                        delegate: Rectangle {
                            id: rankingRow
                            required property int index
                            required property var model
                            readonly property real number: parseFloat(model.value)
                            readonly property bool podium: index < 3
                            width: ListView.view.width
                            height: root.isCompact ? 90 : 60
                            radius: Palette.radiusField
                            color: Palette.row

                            RowLayout {
                                anchors.fill: parent
                                anchors.leftMargin: 10
                                anchors.rightMargin: 10
                                spacing: 10
                                Rectangle {
                                    objectName: "badge"
                                    implicitWidth: 30
                                    implicitHeight: 30
                                    radius: 15
                                    color: rankingRow.podium ? Palette.accent : Palette.card
                                    border.width: rankingRow.podium ? 0 : 1
                                    border.color: Palette.border
                                    Text {
                                        anchors.centerIn: parent
                                        text: String(rankingRow.index + 1)
                                        textFormat: Text.PlainText
                                        font.pixelSize: Palette.fontBody
                                        font.weight: Font.Medium
                                        color: rankingRow.podium ? Palette.textOnAccent : Palette.textMain
                                    }
                                }
                                Text {
                                    objectName: "nameText"
                                    text: rankingRow.model.name
                                    textFormat: Text.PlainText
                                    font.pixelSize: Palette.fontBody
                                    font.weight: Font.Medium
                                    color: Palette.textMain
                                    elide: Text.ElideRight
                                    Layout.fillWidth: root.isCompact
                                    Layout.maximumWidth: root.isCompact ? -1 : rankingRow.width / 2
                                }
                                Item {
                                    visible: !root.isCompact
                                    Layout.fillWidth: true
                                }
                                Text {
                                    objectName: "valueText"
                                    text: rankingRow.model.value
                                    textFormat: Text.PlainText
                                    font.pixelSize: Palette.fontBody
                                    font.weight: Font.Medium
                                    color: isNaN(rankingRow.number) ? Palette.textMain
                                                                    : (rankingRow.number >= 0 ? Palette.good : Palette.bad)
                                }
                                PlainButton {
                                    objectName: "exportUserBtn"
                                    visible: root.selectedPeriod === 0 && root.showExports
                                    enabled: !root.exportBtnRunning
                                    text: root.exportBtnRunning ? "处理中..." : "📤 导出单个用户图片"
                                    onClicked: root.exportSender(rankingRow.model.uid, rankingRow.model.name)
                                }
                            }
                        }
                    }
                }
            }
        }
    }
}
