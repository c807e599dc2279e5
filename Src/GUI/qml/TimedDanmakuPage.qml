import QtQuick
import QtQuick.Controls
import QtQuick.Dialogs
import QtQuick.Layouts
import Tamrisk 1.0
import "components"
import "Palette.js" as Palette

// The timed danmaku: entries of a period in minutes and one or more texts,
// one of which the outgoing queue sends at random each period while the
// room is live. Every change is made by a button or by finishing the edit of
// a text, and is stored at once by the model.
ScrollView {
    id: root
    objectName: "root"

    readonly property bool isCompact: width < 600
    readonly property int titleSize: isCompact ? Palette.fontXLarge : Palette.fontTitle
    readonly property int cardTitleSize: isCompact ? Palette.fontLarge : Palette.fontHeading
    readonly property int entryButtonWidth: isCompact ? 70 : 90

    // The longest period the outgoing queue's timer takes, in minutes; the
    // model refuses longer ones, and a larger number would wrap in its
    // unsigned 32-bit parameter. Must equal MessageDeque::kMaxTimedMinutes.
    readonly property int maxTimedMinutes: 100000000

    // The entries, one getter call; held here so that the model lives as
    // long as the page.
    readonly property var timedModel: SettingsManager.GetTimedDanmukusModel()

    contentWidth: availableWidth

    function showError(message) {
        feedbackDialog.text = message
        feedbackDialog.open()
    }

    // The whole number at the start of `text` (blanks before it allowed,
    // anything after it ignored), when it is a period the queue takes;
    // otherwise null.
    function parseMinutes(text) {
        const minutes = parseInt(text, 10)
        return minutes >= 1 && minutes <= maxTimedMinutes ? minutes : null
    }

    function addEntry() {
        const minutes = parseMinutes(createMinuteField.text)
        if (minutes === null) {
            showError("请输入有效的分钟数")
            return
        }
        if (contentInputField.text.trim() === "") {
            showError("弹幕内容不能为空")
            return
        }
        if (!timedModel.AddTimedDanmuku(minutes, contentInputField.text)) {
            // A text too long is said by the main page: retrying would not help.
            if (SettingsManager.FitsSettingText(contentInputField.text))
                showError("添加失败，请重试")
            return
        }
        createMinuteField.text = ""
        contentInputField.text = ""
        createMinuteField.focus = false
        contentInputField.focus = false
    }

    component InputField: TextField {
        id: field
        font.pixelSize: Palette.fontBody
        color: Palette.textMain
        leftPadding: 10
        rightPadding: 10
        topPadding: 8
        bottomPadding: 8
        background: Rectangle {
            implicitHeight: 40
            radius: Palette.radiusField
            color: Palette.field
            border.width: 1
            border.color: field.activeFocus ? Palette.accent : Palette.border
        }
    }

    component RemoveButton: Button {
        id: button
        topInset: 0
        bottomInset: 0
        font.pixelSize: Palette.fontBody
        contentItem: Text {
            text: button.text
            textFormat: Text.PlainText
            font: button.font
            color: Palette.dangerInk
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
        }
        background: Rectangle {
            implicitHeight: 40
            radius: Palette.radiusField
            color: button.down ? Palette.dangerPressed : Palette.danger
        }
    }

    component EntryLabel: LabelText {
        font.pixelSize: Palette.fontNote
    }

    ColumnLayout {
        id: content
        objectName: "content"
        width: root.availableWidth
        spacing: root.isCompact ? 12 : 20

        Text {
            id: pageTitle
            objectName: "pageTitle"
            Layout.alignment: Qt.AlignHCenter
            Layout.topMargin: root.isCompact ? 12 : 20
            text: "定时弹幕"
            textFormat: Text.PlainText
            font.pixelSize: root.titleSize
            font.weight: Font.Medium
            color: Palette.textMain
        }

        Card {
            id: listCard
            objectName: "listCard"
            Layout.fillWidth: true
            Layout.leftMargin: root.isCompact ? 12 : 20
            Layout.rightMargin: root.isCompact ? 12 : 20
            implicitHeight: listColumn.implicitHeight + 40
            shadow: false

            ColumnLayout {
                id: listColumn
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.top: parent.top
                anchors.leftMargin: root.isCompact ? 15 : 25
                anchors.rightMargin: root.isCompact ? 15 : 25
                anchors.topMargin: 20
                spacing: root.isCompact ? 12 : 18

                Text {
                    text: "当前定时弹幕"
                    textFormat: Text.PlainText
                    font.pixelSize: root.isCompact ? Palette.fontBody : Palette.fontLarge
                    font.weight: Font.DemiBold
                    color: Palette.textSubheading
                }

                ListView {
                    id: timedListView
                    objectName: "timedListView"
                    Layout.fillWidth: true
                    Layout.preferredHeight: root.isCompact ? 320 : 420
                    clip: true
                    spacing: 12
                    boundsBehavior: Flickable.StopAtBounds
                    model: root.timedModel
                    ScrollBar.vertical: ScrollBar {}

                    footer: Item {
                        width: ListView.view ? ListView.view.width : 0
                        height: emptyNote.implicitHeight + 24
                        Text {
                            id: emptyNote
                            objectName: "emptyNote"
                            anchors.centerIn: parent
                            text: timedListView.count === 0 ? "暂无定时弹幕，添加后将自动轮询发送" : ""
                            textFormat: Text.PlainText
                            font.pixelSize: Palette.fontNote
                            color: Palette.textWeak
                        }
                    }

                    delegate: Rectangle {
                        id: timedCard
                        objectName: "timedCard"
                        required property int index
                        required property var minutes
                        required property var content
                        readonly property int timedIndex: index

                        width: ListView.view ? ListView.view.width : 0
                        height: entryColumn.implicitHeight + 20
                        radius: Palette.radiusField
                        color: Palette.card
                        border.width: 1
                        border.color: Palette.border

                        function saveMinutes() {
                            const minutes = root.parseMinutes(minuteEditor.text)
                            if (minutes === null) {
                                root.showError("请输入有效的分钟数")
                                return
                            }
                            if (!root.timedModel.UpdateTimedDanmukuMinutes(timedIndex, minutes)) {
                                root.showError("更新间隔失败")
                                return
                            }
                            minuteEditor.text = Qt.binding(() => String(timedCard.minutes))
                        }

                        function addContent() {
                            if (newContentField.text.trim() === "") {
                                root.showError("请输入内容")
                                return
                            }
                            if (!root.timedModel.AddContent(timedIndex, newContentField.text)) {
                                if (SettingsManager.FitsSettingText(newContentField.text))
                                    root.showError("新增内容失败")
                                return
                            }
                            newContentField.text = ""
                        }

                        ColumnLayout {
                            id: entryColumn
                            anchors.left: parent.left
                            anchors.right: parent.right
                            anchors.top: parent.top
                            anchors.leftMargin: root.isCompact ? 10 : 16
                            anchors.rightMargin: root.isCompact ? 10 : 16
                            anchors.topMargin: 10
                            spacing: 10

                            RowLayout {
                                Layout.fillWidth: true
                                spacing: 8
                                EntryLabel { text: "间隔(分钟)" }
                                InputField {
                                    id: minuteEditor
                                    objectName: "minuteEditor"
                                    Layout.fillWidth: true
                                    inputMethodHints: Qt.ImhDigitsOnly
                                    text: String(timedCard.minutes)
                                }
                                AccentButton {
                                    objectName: "saveMinutesButton"
                                    text: "保存"
                                    Layout.preferredWidth: root.entryButtonWidth
                                    onClicked: timedCard.saveMinutes()
                                }
                                RemoveButton {
                                    objectName: "deleteEntryButton"
                                    text: "删除"
                                    Layout.preferredWidth: root.entryButtonWidth
                                    onClicked: {
                                        if (!root.timedModel.RemoveTimedDanmuku(timedCard.timedIndex))
                                            root.showError("删除失败")
                                    }
                                }
                            }

                            EntryLabel { text: "弹幕内容（随机发送）" }

                            Repeater {
                                // One row per text; a text's own edit refreshes
                                // it in place instead of rebuilding the rows.
                                model: timedCard.content.length
                                delegate: RowLayout {
                                    id: contentRow
                                    objectName: "contentRow"
                                    required property int index
                                    readonly property int contentIndex: index
                                    Layout.fillWidth: true
                                    spacing: 8

                                    function storedText() {
                                        const texts = timedCard.content
                                        return contentRow.contentIndex < texts.length ? texts[contentRow.contentIndex] : ""
                                    }

                                    InputField {
                                        id: contentField
                                        objectName: "contentField"
                                        Layout.fillWidth: true
                                        text: contentRow.storedText()
                                        // Enter or leaving the field; a blank text is
                                        // refused and the stored one shown again.
                                        onEditingFinished: {
                                            if (!root.timedModel.UpdateContent(timedCard.timedIndex, contentRow.contentIndex, text)) {
                                                const fits = SettingsManager.FitsSettingText(text)
                                                text = Qt.binding(() => contentRow.storedText())
                                                if (fits)
                                                    root.showError("更新内容失败")
                                            }
                                        }
                                    }
                                    RemoveButton {
                                        objectName: "removeContentButton"
                                        text: "移除"
                                        font.pixelSize: Palette.fontNote
                                        Layout.preferredWidth: root.entryButtonWidth
                                        onClicked: {
                                            if (!root.timedModel.RemoveContent(timedCard.timedIndex, contentRow.contentIndex))
                                                root.showError("至少保留一条内容")
                                        }
                                    }
                                }
                            }

                            RowLayout {
                                Layout.fillWidth: true
                                spacing: 8
                                InputField {
                                    id: newContentField
                                    objectName: "newContentField"
                                    Layout.fillWidth: true
                                    placeholderText: "新增内容"
                                }
                                AccentButton {
                                    objectName: "addContentButton"
                                    text: "添加内容"
                                    Layout.preferredWidth: root.isCompact ? 90 : 110
                                    onClicked: timedCard.addContent()
                                }
                            }
                        }
                    }
                }
            }
        }

        Card {
            id: createCard
            objectName: "createCard"
            Layout.fillWidth: true
            Layout.leftMargin: root.isCompact ? 12 : 20
            Layout.rightMargin: root.isCompact ? 12 : 20
            Layout.bottomMargin: root.isCompact ? 12 : 20
            implicitHeight: createColumn.implicitHeight + 30
            shadow: false
            border.width: 1
            border.color: Palette.divider

            ColumnLayout {
                id: createColumn
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.top: parent.top
                anchors.margins: 15
                spacing: 12

                Text {
                    text: "新增定时弹幕"
                    textFormat: Text.PlainText
                    font.pixelSize: root.isCompact ? Palette.fontBody : Palette.fontLarge
                    font.weight: Font.DemiBold
                    color: Palette.textMain
                }

                GridLayout {
                    id: createGrid
                    objectName: "createGrid"
                    Layout.fillWidth: true
                    columns: root.isCompact ? 1 : 3
                    columnSpacing: 10
                    rowSpacing: 10

                    InputField {
                        id: createMinuteField
                        objectName: "createMinuteField"
                        Layout.fillWidth: true
                        Layout.preferredWidth: root.isCompact ? -1 : 200
                        Layout.preferredHeight: 40
                        placeholderText: "间隔(分)"
                        inputMethodHints: Qt.ImhDigitsOnly
                    }
                    InputField {
                        id: contentInputField
                        objectName: "contentInputField"
                        Layout.fillWidth: true
                        Layout.preferredWidth: 500
                        Layout.preferredHeight: 40
                        placeholderText: "请输入弹幕内容..."
                    }
                    AccentButton {
                        id: addButton
                        objectName: "addButton"
                        Layout.fillWidth: true
                        Layout.preferredWidth: 100
                        Layout.preferredHeight: 40
                        text: "添加"
                        font.bold: true
                        hoverTint: true
                        onClicked: root.addEntry()
                    }
                }
            }
        }
    }

    MessageDialog {
        id: feedbackDialog
        objectName: "feedbackDialog"
        title: "提示"
        text: ""
        flags: Qt.Dialog | Qt.WindowTitleHint | Qt.WindowCloseButtonHint
        modality: Qt.ApplicationModal
        buttons: MessageDialog.Ok
    }
}
