import QtQuick
import QtQuick.Controls
import QtQuick.Dialogs
import QtQuick.Layouts
import Tamrisk 1.0
import "Palette.js" as Palette
import "components"
import "UidText.js" as UidText

// The blacklist: the uids of viewers whose danmaku, gifts, entries, follows
// and shares the robot ignores. Additions and removals are stored at once.
ScrollView {
    id: root
    objectName: "root"

    readonly property bool isCompact: width < 600
    readonly property int titleSize: isCompact ? Palette.fontXLarge : Palette.fontTitle
    readonly property int cardTitleSize: isCompact ? Palette.fontLarge : Palette.fontHeading
    readonly property int textSize: isCompact ? Palette.fontSmall : Palette.fontBody

    // The blacklist model, one getter call; held here so that it lives as
    // long as the page.
    readonly property var blacklistModel: SettingsManager.GetBlacklistUidsModel()

    contentWidth: availableWidth

    function showError(message) {
        feedbackDialog.text = message
        feedbackDialog.open()
    }

    function addUid() {
        const typed = blacklistInputField.text.trim()
        if (typed === "") {
            showError("UID不能为空")
            return
        }
        const uid = UidText.fromTyped(typed)
        if (uid === null) {
            showError("UID必须为正整数")
            return
        }
        if (!blacklistModel.AddUid(uid)) {
            showError("该UID已在黑名单中")
            return
        }
        blacklistInputField.text = ""
    }

    function scrollListToEnd() {
        blacklistListView.positionViewAtEnd()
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
            text: "黑名单设置"
            textFormat: Text.PlainText
            font.pixelSize: root.titleSize
            font.weight: Font.Medium
            color: Palette.textMain
        }

        Card {
            id: blacklistCard
            objectName: "blacklistCard"
            Layout.fillWidth: true
            Layout.leftMargin: root.isCompact ? 12 : 20
            Layout.rightMargin: root.isCompact ? 12 : 20
            Layout.bottomMargin: root.isCompact ? 12 : 20
            implicitHeight: cardColumn.implicitHeight + (root.isCompact ? 30 : 50)

            ColumnLayout {
                id: cardColumn
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.top: parent.top
                anchors.margins: root.isCompact ? 15 : 25
                spacing: root.isCompact ? 12 : 20

                CardHeader {
                    icon: "🚫"
                    title: "黑名单"
                    size: root.cardTitleSize
                }
                Rectangle { Layout.fillWidth: true; height: 1; color: Palette.divider }

                LabelText {
                    Layout.fillWidth: true
                    text: "名单内的用户将被忽略所有弹幕、礼物、进入等消息"
                    wrapMode: Text.Wrap
                    font.pixelSize: root.textSize
                }

                ListView {
                    id: blacklistListView
                    objectName: "blacklistListView"
                    Layout.fillWidth: true
                    Layout.preferredHeight: root.isCompact ? 200 : 300
                    clip: true
                    spacing: 10
                    boundsBehavior: Flickable.StopAtBounds
                    model: root.blacklistModel
                    ScrollBar.vertical: ScrollBar {}
                    // A new uid comes into view once the layout has settled.
                    onCountChanged: Qt.callLater(root.scrollListToEnd)
                    onContentHeightChanged: Qt.callLater(root.scrollListToEnd)

                    delegate: Rectangle {
                        id: uidRow
                        required property int index
                        required property string uid
                        width: ListView.view ? ListView.view.width : 0
                        height: root.isCompact ? 50 : 44
                        radius: Palette.radiusField
                        color: rowHover.hovered ? Palette.panel : Palette.card
                        border.width: 1
                        border.color: Palette.border

                        HoverHandler { id: rowHover }

                        RowLayout {
                            anchors.fill: parent
                            anchors.leftMargin: 12
                            anchors.rightMargin: 6
                            spacing: 8
                            Text {
                                objectName: "uidText"
                                Layout.fillWidth: true
                                text: uidRow.uid
                                textFormat: Text.PlainText
                                elide: Text.ElideRight
                                maximumLineCount: 1
                                font.pixelSize: root.textSize
                                color: Palette.textMain
                            }
                            AccentButton {
                                objectName: "removeUidButton"
                                text: "移除"
                                font.pixelSize: root.textSize
                                Layout.preferredWidth: 60
                                Layout.preferredHeight: 32
                                onClicked: {
                                    if (!root.blacklistModel.RemoveUid(uidRow.uid, uidRow.index))
                                        root.showError("移除失败")
                                }
                            }
                        }
                    }
                }

                GridLayout {
                    id: inputGrid
                    objectName: "inputGrid"
                    Layout.fillWidth: true
                    columns: root.isCompact ? 1 : 2
                    columnSpacing: 10
                    rowSpacing: 10

                    TextField {
                        id: blacklistInputField
                        objectName: "blacklistInputField"
                        Layout.fillWidth: true
                        Layout.preferredWidth: 500
                        placeholderText: "输入要拉黑的UID..."
                        inputMethodHints: Qt.ImhDigitsOnly
                        font.pixelSize: root.textSize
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
                            border.color: blacklistInputField.activeFocus ? Palette.accent : Palette.border
                        }
                    }
                    AccentButton {
                        id: addButton
                        objectName: "addButton"
                        text: "添加"
                        font.pixelSize: root.textSize
                        Layout.fillWidth: root.isCompact
                        Layout.preferredWidth: 100
                        Layout.preferredHeight: 40
                        onClicked: root.addUid()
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
