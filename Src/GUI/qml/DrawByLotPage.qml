import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import "components"
import Tamrisk 1.0

// The draw-by-lot reply: on or off, and the lot texts, edited in place and
// written with every keystroke. The model accepts every edit, so the page
// reports nothing.
ScrollView {
    id: root
    objectName: "root"

    readonly property bool isCompact: width < 600
    readonly property int titleSize: isCompact ? 20 : 24

    // The lot texts, one getter call; held here so that it lives as long as
    // the page.
    readonly property var lotWords: SettingsManager.GetDrawByLotWords()

    contentWidth: availableWidth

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
            text: "互动回复设置"
            textFormat: Text.PlainText
            font.pixelSize: root.titleSize
            font.weight: Font.Medium
            color: "#333333"
        }

        Item {
            id: lotteryCard
            objectName: "lotteryCard"
            Layout.fillWidth: true
            Layout.leftMargin: root.isCompact ? 12 : 20
            Layout.rightMargin: root.isCompact ? 12 : 20
            Layout.bottomMargin: root.isCompact ? 12 : 20
            Layout.preferredHeight: 600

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
                anchors.fill: parent
                anchors.margins: root.isCompact ? 15 : 25
                spacing: root.isCompact ? 12 : 20

                RowLayout {
                    spacing: 8
                    Text { text: "🎲"; textFormat: Text.PlainText; font.pixelSize: 18 }
                    Text {
                        text: "抽签功能设置"
                        textFormat: Text.PlainText
                        font.pixelSize: 18
                        font.weight: Font.Medium
                        color: "#333333"
                    }
                }
                Rectangle { Layout.fillWidth: true; height: 1; color: "#f0f0f0" }

                RowLayout {
                    spacing: 10
                    ToggleSwitch {
                        id: enableLotteryToggle
                        objectName: "enableLotteryToggle"
                        checked: SettingsManager.CanDrawByLot()
                        onCheckedChanged: SettingsManager.SetCanDrawByLot(checked)
                    }
                    Text {
                        text: "开启直播间抽签功能"
                        textFormat: Text.PlainText
                        font.pixelSize: 16
                        font.weight: Font.Medium
                        color: "#333333"
                    }
                }

                Rectangle {
                    id: lotteryBox
                    objectName: "lotteryBox"
                    Layout.fillWidth: true
                    Layout.fillHeight: true
                    radius: 8
                    color: "#ffffff"
                    border.width: 1
                    border.color: "#f0f0f0"

                    ColumnLayout {
                        anchors.fill: parent
                        anchors.margins: 20
                        spacing: 15

                        Text {
                            text: "签文内容"
                            textFormat: Text.PlainText
                            font.pixelSize: 16
                            font.weight: Font.Medium
                            color: "#333333"
                        }

                        ScrollView {
                            id: lotteryScrollView
                            objectName: "lotteryScrollView"
                            Layout.fillWidth: true
                            Layout.preferredHeight: 300
                            clip: true

                            ListView {
                                id: lotteryListView
                                objectName: "lotteryListView"
                                spacing: 10
                                model: root.lotWords
                                boundsBehavior: Flickable.StopAtBounds
                                // A row added or removed: show the end of the list.
                                onContentHeightChanged: contentY = originY + Math.max(0, contentHeight - height)

                                delegate: Rectangle {
                                    id: lotRow
                                    required property int index
                                    required property string text
                                    width: ListView.view ? ListView.view.width : 0
                                    height: 50
                                    radius: 6
                                    color: lotHover.hovered ? "#f9f9f9" : "#ffffff"
                                    border.width: 1
                                    border.color: "#e0e0e0"

                                    HoverHandler { id: lotHover }

                                    RowLayout {
                                        anchors.fill: parent
                                        anchors.leftMargin: 8
                                        anchors.rightMargin: 4
                                        spacing: 4

                                        TextField {
                                            id: lotField
                                            objectName: "lotField"
                                            Layout.fillWidth: true
                                            text: lotRow.text
                                            font.pixelSize: 14
                                            color: "#333333"
                                            selectByMouse: true
                                            leftPadding: 8
                                            rightPadding: 8
                                            topPadding: 0
                                            bottomPadding: 0
                                            verticalAlignment: TextInput.AlignVCenter
                                            // Every edit of the user is stored as typed, empty included.
                                            onTextChanged: {
                                                if (activeFocus)
                                                    root.lotWords.setItem(lotRow.index, text)
                                            }
                                            background: Rectangle {
                                                implicitHeight: 36
                                                radius: 4
                                                color: lotField.activeFocus ? "#fcfcfc" : "transparent"
                                                border.width: lotField.activeFocus ? 1 : 0
                                                border.color: "#e8a798"
                                            }
                                        }
                                        Button {
                                            id: removeLotButton
                                            topInset: 0
                                            bottomInset: 0
                                            objectName: "removeLotButton"
                                            text: "➖"
                                            font.pixelSize: 14
                                            flat: true
                                            onClicked: root.lotWords.removeItem(lotRow.index)
                                            contentItem: Text {
                                                text: removeLotButton.text
                                                textFormat: Text.PlainText
                                                font: removeLotButton.font
                                                horizontalAlignment: Text.AlignHCenter
                                                verticalAlignment: Text.AlignVCenter
                                            }
                                            background: Rectangle {
                                                implicitWidth: 36
                                                implicitHeight: 32
                                                color: "transparent"
                                            }
                                        }
                                    }
                                }
                            }
                        }

                        Button {
                            id: addLotButton
                            topInset: 0
                            bottomInset: 0
                            objectName: "addLotButton"
                            Layout.fillWidth: true
                            Layout.preferredHeight: 45
                            text: "➕ 添加新签文"
                            font.pixelSize: 16
                            onClicked: root.lotWords.appendItem("新签文内容...")
                            contentItem: Text {
                                text: addLotButton.text
                                textFormat: Text.PlainText
                                font: addLotButton.font
                                color: "#ffffff"
                                horizontalAlignment: Text.AlignHCenter
                                verticalAlignment: Text.AlignVCenter
                            }
                            background: Rectangle {
                                radius: 6
                                color: addLotButton.down ? "#d89788" : "#e8a798"
                            }
                        }
                        Item { Layout.fillHeight: true }
                    }
                }
            }
        }
    }
}
