import QtQuick
import QtQuick.Controls
import QtQuick.Dialogs
import QtQuick.Layouts
import Tamrisk 1.0
import "UidText.js" as UidText

// The blacklist: the uids of viewers whose danmaku, gifts, entries, follows
// and shares the robot ignores. Additions and removals are stored at once.
ScrollView {
    id: root
    objectName: "root"

    readonly property bool isCompact: width < 600
    readonly property int titleSize: isCompact ? 20 : 24
    readonly property int cardTitleSize: isCompact ? 16 : 18
    readonly property int textSize: isCompact ? 12 : 14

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

    component AccentButton: Button {
        id: button
        topInset: 0
        bottomInset: 0
        font.pixelSize: root.textSize
        contentItem: Text {
            text: button.text
            textFormat: Text.PlainText
            font: button.font
            color: "#ffffff"
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
        }
        background: Rectangle {
            implicitHeight: 36
            radius: 6
            color: button.down ? "#d89788" : "#e8a798"
        }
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
            color: "#333333"
        }

        Item {
            id: blacklistCard
            objectName: "blacklistCard"
            Layout.fillWidth: true
            Layout.leftMargin: root.isCompact ? 12 : 20
            Layout.rightMargin: root.isCompact ? 12 : 20
            Layout.bottomMargin: root.isCompact ? 12 : 20
            implicitHeight: cardColumn.implicitHeight + (root.isCompact ? 30 : 50)

            Rectangle {
                width: parent.width
                height: parent.height
                y: 2
                radius: 8
                color: "#10000000"
                opacity: 0.1
            }
            Rectangle {
                anchors.fill: parent
                radius: 8
                color: "#ffffff"
            }

            ColumnLayout {
                id: cardColumn
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.top: parent.top
                anchors.margins: root.isCompact ? 15 : 25
                spacing: root.isCompact ? 12 : 20

                RowLayout {
                    spacing: 8
                    Text { text: "🚫"; textFormat: Text.PlainText; font.pixelSize: root.cardTitleSize }
                    Text {
                        text: "黑名单"
                        textFormat: Text.PlainText
                        font.pixelSize: root.cardTitleSize
                        font.weight: Font.Medium
                        color: "#333333"
                    }
                }
                Rectangle { Layout.fillWidth: true; height: 1; color: "#f0f0f0" }

                Text {
                    Layout.fillWidth: true
                    text: "名单内的用户将被忽略所有弹幕、礼物、进入等消息"
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    font.pixelSize: root.textSize
                    color: "#666666"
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
                        radius: 6
                        color: rowHover.hovered ? "#f9f9f9" : "#ffffff"
                        border.width: 1
                        border.color: "#e0e0e0"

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
                                color: "#333333"
                            }
                            AccentButton {
                                objectName: "removeUidButton"
                                text: "移除"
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
                        color: "#333333"
                        leftPadding: 10
                        rightPadding: 10
                        topPadding: 8
                        bottomPadding: 8
                        background: Rectangle {
                            implicitHeight: 40
                            radius: 6
                            color: "#fcfcfc"
                            border.width: 1
                            border.color: blacklistInputField.activeFocus ? "#e8a798" : "#e0e0e0"
                        }
                    }
                    AccentButton {
                        id: addButton
                        topInset: 0
                        bottomInset: 0
                        objectName: "addButton"
                        text: "添加"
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
