import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import QtQml
import Tamrisk 1.0
import "components"
import "CalendarDay.js" as CalendarDay

// Gift statistics of one local day or month: totals, the sender ranking by
// value or quantity, and for a day the picture exports. Every figure comes
// from DataBaseShow; an answer is shown only when it echoes what the page
// shows now, since answers of several loads arrive in any order.
ScrollView {
    id: root
    objectName: "root"

    readonly property bool isCompact: width < 600
    readonly property int titleSize: isCompact ? 20 : 24
    readonly property int cardTitleSize: isCompact ? 16 : 18
    readonly property int pageMargin: isCompact ? 12 : 20
    readonly property bool isDesktop: ["windows", "linux", "osx", "macos"].indexOf(Qt.platform.os) >= 0
    readonly property bool showExports: !isCompact && isDesktop

    // 0 a day, 1 a month.
    property int selectedPeriod: 0
    // 0 by value, 1 by quantity.
    property int selectedRankingType: 0
    // The chosen day; for a month only its year and month count.
    property date selectedDate: new Date()
    // From the click on an export until the end of a gift export.
    property bool exportBtnRunning: false

    contentWidth: availableWidth

    function reloadRanking() {
        DataBaseShow.LoadGiftDataAsync(selectedPeriod, selectedRankingType, selectedDate)
    }
    function reloadAll() {
        reloadRanking()
        DataBaseShow.LoadGiftStatsAsync(selectedPeriod, selectedDate)
    }
    function choosePeriod(period) {
        selectedPeriod = period
        reloadAll()
    }
    function chooseRanking(type) {
        selectedRankingType = type
        reloadRanking()
    }
    // Month and year steps keep the day inside the target month (its last
    // day when the day is past it), so the month asked for is the one shown.
    function stepMonth(delta) {
        selectedDate = CalendarDay.addMonthsClamped(selectedDate, delta)
        reloadAll()
    }
    function stepYear(delta) {
        selectedDate = CalendarDay.addMonthsClamped(selectedDate, 12 * delta)
        reloadAll()
    }
    function chooseMonth(month) {
        selectedDate = CalendarDay.addMonthsClamped(selectedDate, month - selectedDate.getMonth())
        reloadAll()
    }
    function chooseDay(day) {
        if (day > 0) {
            const moved = new Date(selectedDate)
            moved.setDate(day)
            selectedDate = moved
        }
        reloadAll()
    }
    function exportByTime() {
        exportBtnRunning = true
        DataBaseShow.ExportGiftImages(selectedPeriod, selectedDate, giftExportCountSpinBox.value,
                                      giftExportMinValueSpinBox.value, giftExportMaxValueSpinBox.value,
                                      whetherShowTimeToggle.value)
    }
    function exportMerged() {
        exportBtnRunning = true
        DataBaseShow.ExportGiftImagesMerge(selectedPeriod, selectedDate, giftExportCountSpinBox.value,
                                           giftExportMinValueSpinBox.value, giftExportMaxValueSpinBox.value,
                                           whetherShowTimeToggle.value)
    }
    function exportSender(uid, name) {
        exportBtnRunning = true
        DataBaseShow.ExportGiftImagesByUid(selectedPeriod, selectedDate, giftExportCountSpinBox.value, uid, name,
                                           giftExportMinValueSpinBox.value, giftExportMaxValueSpinBox.value,
                                           whetherShowTimeToggle.value)
    }

    Component.onCompleted: reloadAll()

    Connections {
        target: DataBaseShow
        function onGiftModelReady(model, period, rankingType, date) {
            if (period !== root.selectedPeriod || rankingType !== root.selectedRankingType
                    || !CalendarDay.sameDay(date, root.selectedDate))
                return
            rankingListView.model = model
        }
        function onGiftStatsReady(totalValue, totalQuantity, period, date) {
            if (period !== root.selectedPeriod || !CalendarDay.sameDay(date, root.selectedDate))
                return
            totalBoxesCard.value = String(totalQuantity)
            totalValueCard.value = Number(totalValue).toLocaleString(Qt.locale(), 'f', 2)
        }
        function onExportGiftImagesReady() {
            root.exportBtnRunning = false
        }
        function onLoadingStarted() {
        }
        function onLoadingFinished() {
        }
    }

    component PlainButton: Button {
        id: plain
        implicitHeight: 40
        leftPadding: 14
        rightPadding: 14
        background: Rectangle {
            radius: 6
            color: plain.pressed ? "#e0e0e0" : "#f5f5f5"
            border.width: 1
            border.color: "#cccccc"
            opacity: plain.enabled ? 1 : 0.6
        }
        contentItem: Text {
            text: plain.text
            textFormat: Text.PlainText
            font.pixelSize: 14
            color: plain.enabled ? "#333333" : "#999999"
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
        }
    }

    component ChoiceButton: Button {
        id: choice
        property bool chosen: false
        property bool framed: false
        property real cornerRadius: 6
        implicitHeight: 36
        background: Rectangle {
            radius: choice.cornerRadius
            color: choice.chosen ? "#e8a798" : "#ffffff"
            border.width: choice.framed && !choice.chosen ? 1 : 0
            border.color: "#cccccc"
        }
        contentItem: Text {
            text: choice.text
            textFormat: Text.PlainText
            font.pixelSize: 14
            color: choice.chosen ? "#ffffff" : "#333333"
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
        }
    }

    component ArrowButton: Button {
        id: arrow
        implicitWidth: 36
        implicitHeight: 32
        background: Item {}
        contentItem: Text {
            text: arrow.text
            textFormat: Text.PlainText
            font.pixelSize: 16
            color: "#333333"
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
        }
    }

    component FieldSpinBox: SpinBox {
        id: spin
        editable: true
        stepSize: 1
        Layout.fillWidth: true
        font.pixelSize: 14
        background: Rectangle {
            implicitWidth: 140
            implicitHeight: 40
            radius: 6
            color: "#fcfcfc"
            border.width: 1
            border.color: spin.activeFocus ? "#e8a798" : "#e0e0e0"
        }
    }

    component OptionLabel: Text {
        textFormat: Text.PlainText
        font.pixelSize: 14
        color: "#666666"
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
            text: "礼物统计"
            textFormat: Text.PlainText
            font.pixelSize: root.titleSize
            font.weight: Font.Medium
            color: "#333333"
        }

        Rectangle {
            id: giftCard
            objectName: "giftCard"
            x: root.pageMargin
            width: parent.width - 2 * root.pageMargin
            height: giftCardContent.implicitHeight + 2 * giftCardContent.anchors.margins
            radius: 8
            color: "#ffffff"

            Rectangle {
                z: -1
                y: 2
                width: parent.width
                height: parent.height
                radius: 8
                color: "#10000000"
                opacity: 0.1
            }

            ColumnLayout {
                id: giftCardContent
                objectName: "giftCardContent"
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.top: parent.top
                anchors.margins: root.isCompact ? 15 : 25
                spacing: root.isCompact ? 12 : 20

                RowLayout {
                    spacing: 8
                    Text {
                        text: "🎁"
                        textFormat: Text.PlainText
                        font.pixelSize: root.cardTitleSize
                    }
                    Text {
                        text: "礼物统计"
                        textFormat: Text.PlainText
                        font.pixelSize: root.cardTitleSize
                        font.weight: Font.Medium
                        color: "#333333"
                    }
                }
                Rectangle {
                    Layout.fillWidth: true
                    implicitHeight: 1
                    color: "#f0f0f0"
                }

                RowLayout {
                    Layout.fillWidth: true
                    spacing: 10
                    ChoiceButton {
                        id: dailyBtn
                        objectName: "dailyBtn"
                        text: "📅 日礼物"
                        framed: true
                        chosen: root.selectedPeriod === 0
                        Layout.fillWidth: true
                        Layout.preferredWidth: 1
                        Layout.preferredHeight: 45
                        onClicked: root.choosePeriod(0)
                    }
                    ChoiceButton {
                        id: monthlyBtn
                        objectName: "monthlyBtn"
                        text: "📆 月礼物"
                        framed: true
                        chosen: root.selectedPeriod === 1
                        Layout.fillWidth: true
                        Layout.preferredWidth: 1
                        Layout.preferredHeight: 45
                        onClicked: root.choosePeriod(1)
                    }
                }

                // Day chooser: weeks start on Sunday.
                ColumnLayout {
                    id: dayChooser
                    objectName: "dayChooser"
                    visible: root.selectedPeriod === 0
                    Layout.fillWidth: true
                    spacing: 8

                    RowLayout {
                        Layout.fillWidth: true
                        Text {
                            objectName: "monthLabel"
                            text: Qt.formatDate(root.selectedDate, "yyyy年MM月")
                            textFormat: Text.PlainText
                            font.pixelSize: 16
                            font.weight: Font.Medium
                            color: "#333333"
                        }
                        Item { Layout.fillWidth: true }
                        ArrowButton {
                            objectName: "previousMonthBtn"
                            text: "◀"
                            onClicked: root.stepMonth(-1)
                        }
                        ArrowButton {
                            objectName: "nextMonthBtn"
                            text: "▶"
                            onClicked: root.stepMonth(1)
                        }
                    }
                    Grid {
                        id: weekdayRow
                        columns: 7
                        Layout.fillWidth: true
                        Repeater {
                            model: ["日", "一", "二", "三", "四", "五", "六"]
                            Text {
                                width: weekdayRow.width / 7
                                text: modelData
                                textFormat: Text.PlainText
                                horizontalAlignment: Text.AlignHCenter
                                font.pixelSize: 14
                                color: "#666666"
                            }
                        }
                    }
                    Grid {
                        id: dayGrid
                        objectName: "dayGrid"
                        columns: 7
                        rows: 6
                        spacing: 2
                        Layout.fillWidth: true
                        Repeater {
                            model: 42
                            Rectangle {
                                id: dayCell
                                readonly property int day: CalendarDay.dayOfCell(root.selectedDate, index)
                                readonly property bool chosen: day > 0 && day === root.selectedDate.getDate()
                                objectName: "dayCell" + index
                                width: (dayGrid.width - 6 * dayGrid.spacing) / 7
                                height: 32
                                radius: 6
                                color: chosen ? "#e8a798" : "transparent"
                                Text {
                                    anchors.centerIn: parent
                                    text: dayCell.day > 0 ? String(dayCell.day) : ""
                                    textFormat: Text.PlainText
                                    font.pixelSize: 14
                                    color: dayCell.chosen ? "#ffffff" : "#333333"
                                }
                                MouseArea {
                                    anchors.fill: parent
                                    onClicked: root.chooseDay(dayCell.day)
                                }
                            }
                        }
                    }
                }

                // Month chooser.
                ColumnLayout {
                    id: monthChooser
                    objectName: "monthChooser"
                    visible: root.selectedPeriod === 1
                    Layout.fillWidth: true
                    spacing: 8

                    RowLayout {
                        Layout.fillWidth: true
                        Text {
                            objectName: "yearLabel"
                            text: root.selectedDate.getFullYear() + "年"
                            textFormat: Text.PlainText
                            font.pixelSize: 16
                            font.weight: Font.Medium
                            color: "#333333"
                        }
                        Item { Layout.fillWidth: true }
                        ArrowButton {
                            objectName: "previousYearBtn"
                            text: "◀"
                            onClicked: root.stepYear(-1)
                        }
                        ArrowButton {
                            objectName: "nextYearBtn"
                            text: "▶"
                            onClicked: root.stepYear(1)
                        }
                    }
                    GridLayout {
                        columns: 4
                        rowSpacing: 8
                        columnSpacing: 8
                        Layout.fillWidth: true
                        Repeater {
                            model: 12
                            ChoiceButton {
                                objectName: "monthCell" + index
                                text: (index + 1) + "月"
                                chosen: root.selectedDate.getMonth() === index
                                Layout.fillWidth: true
                                Layout.preferredWidth: 1
                                onClicked: root.chooseMonth(index)
                            }
                        }
                    }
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
                        OptionLabel { text: "单页礼物数" }
                        // At least 1: an export of 0 pictures per page would never end.
                        FieldSpinBox {
                            id: giftExportCountSpinBox
                            objectName: "giftExportCountSpinBox"
                            from: 1
                            to: 50
                            value: 7
                        }
                    }
                    ColumnLayout {
                        Layout.fillWidth: true
                        Layout.preferredWidth: 1
                        OptionLabel { text: "最低价值(元)" }
                        FieldSpinBox {
                            id: giftExportMinValueSpinBox
                            objectName: "giftExportMinValueSpinBox"
                            from: 0
                            to: 500
                            value: 0
                        }
                    }
                    ColumnLayout {
                        Layout.fillWidth: true
                        Layout.preferredWidth: 1
                        OptionLabel { text: "最高价值(元)" }
                        FieldSpinBox {
                            id: giftExportMaxValueSpinBox
                            objectName: "giftExportMaxValueSpinBox"
                            from: 20
                            to: 100000
                            value: 100000
                        }
                    }
                    RowLayout {
                        Layout.columnSpan: 3
                        spacing: 10
                        OptionLabel { text: "是否展示时间" }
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
                        id: exportBtnByTime
                        objectName: "exportBtnByTime"
                        visible: root.selectedPeriod === 0 && root.showExports
                        enabled: !root.exportBtnRunning
                        text: root.exportBtnRunning ? "处理中..." : "📤 按时间导出图片"
                        onClicked: root.exportByTime()
                    }
                    PlainButton {
                        id: exportBtnMerge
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
                        onClicked: DataBaseShow.OpenGiftImagesDir()
                    }
                }

                GridLayout {
                    id: totals
                    objectName: "totals"
                    columns: 3
                    columnSpacing: 15
                    Layout.fillWidth: true
                    StatsCard {
                        id: totalBoxesCard
                        objectName: "totalBoxesCard"
                        title: "礼物个数"
                        value: "0"
                        valueColor: "#e8a798"
                        Layout.fillWidth: true
                        Layout.preferredWidth: 1
                        Layout.preferredHeight: 100
                    }
                    StatsCard {
                        id: totalValueCard
                        objectName: "totalValueCard"
                        title: "礼物总价值"
                        value: "0.00"
                        valueColor: "#ffb11b"
                        Layout.fillWidth: true
                        Layout.preferredWidth: 1
                        Layout.preferredHeight: 100
                    }
                }

                RowLayout {
                    Layout.fillWidth: true
                    spacing: 8
                    Text {
                        text: "礼物排行榜"
                        textFormat: Text.PlainText
                        font.pixelSize: root.cardTitleSize
                        font.weight: Font.Medium
                        color: "#333333"
                    }
                    Item { Layout.fillWidth: true }
                    ChoiceButton {
                        objectName: "valueRankingBtn"
                        text: "价值排行"
                        cornerRadius: height / 2
                        chosen: root.selectedRankingType === 0
                        onClicked: root.chooseRanking(0)
                    }
                    ChoiceButton {
                        objectName: "quantityRankingBtn"
                        text: "数量排行"
                        cornerRadius: height / 2
                        chosen: root.selectedRankingType === 1
                        onClicked: root.chooseRanking(1)
                    }
                }

                Rectangle {
                    objectName: "rankingBox"
                    Layout.fillWidth: true
                    Layout.preferredHeight: 300
                    radius: 6
                    color: "#ffffff"
                    border.width: 1
                    border.color: "#f0f0f0"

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
                            width: ListView.view.width
                            height: root.isCompact ? 90 : 60
                            radius: 6
                            color: "#faf8f7"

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
                                    color: rankingRow.index < 3 ? "#e8a798" : "#ffffff"
                                    border.width: rankingRow.index < 3 ? 0 : 1
                                    border.color: "#e0e0e0"
                                    Text {
                                        anchors.centerIn: parent
                                        text: String(rankingRow.index + 1)
                                        textFormat: Text.PlainText
                                        font.pixelSize: 14
                                        font.weight: Font.Medium
                                        color: rankingRow.index < 3 ? "#ffffff" : "#333333"
                                    }
                                }
                                Text {
                                    objectName: "nameText"
                                    text: rankingRow.model.name
                                    textFormat: Text.PlainText
                                    font.pixelSize: 14
                                    font.weight: Font.Medium
                                    color: "#333333"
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
                                    font.pixelSize: 14
                                    font.weight: Font.Medium
                                    color: isNaN(rankingRow.number) ? "#333333"
                                                                    : (rankingRow.number >= 0 ? "#4caf50" : "#f44336")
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
