import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import "components"
import Tamrisk 1.0
import "Palette.js" as Palette

// The draw-by-lot reply: on or off, and the lot texts, edited in place and
// written with every keystroke. The model accepts every edit, so the page
// reports nothing.
ScrollView {
    id: root
    objectName: "root"

    readonly property bool isCompact: width < 600
    readonly property int titleSize: isCompact ? Palette.fontXLarge : Palette.fontTitle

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
            color: Palette.textMain
        }

        Card {
            id: lotteryCard
            objectName: "lotteryCard"
            Layout.fillWidth: true
            Layout.leftMargin: root.isCompact ? 12 : 20
            Layout.rightMargin: root.isCompact ? 12 : 20
            Layout.bottomMargin: root.isCompact ? 12 : 20
            Layout.preferredHeight: 600

            ColumnLayout {
                anchors.fill: parent
                anchors.margins: root.isCompact ? 15 : 25
                spacing: root.isCompact ? 12 : 20

                CardHeader { icon: "🎲"; title: "抽签功能设置" }
                Rectangle { Layout.fillWidth: true; height: 1; color: Palette.divider }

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
                        font.pixelSize: Palette.fontLarge
                        font.weight: Font.Medium
                        color: Palette.textMain
                    }
                }

                Card {
                    id: lotteryBox
                    objectName: "lotteryBox"
                    Layout.fillWidth: true
                    Layout.fillHeight: true
                    shadow: false
                    border.width: 1
                    border.color: Palette.divider

                    ColumnLayout {
                        anchors.fill: parent
                        anchors.margins: 20
                        spacing: 15

                        Text {
                            text: "签文内容"
                            textFormat: Text.PlainText
                            font.pixelSize: Palette.fontLarge
                            font.weight: Font.Medium
                            color: Palette.textMain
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
                                    radius: Palette.radiusField
                                    color: lotHover.hovered ? Palette.panel : Palette.card
                                    border.width: 1
                                    border.color: Palette.border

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
                                            font.pixelSize: Palette.fontBody
                                            color: Palette.textMain
                                            selectByMouse: true
                                            leftPadding: 8
                                            rightPadding: 8
                                            topPadding: 0
                                            bottomPadding: 0
                                            verticalAlignment: TextInput.AlignVCenter
                                            // Every edit of the user is stored as typed, empty
                                            // included; a refused one shows the stored entry again.
                                            onTextChanged: {
                                                if (!activeFocus || text === lotRow.text)
                                                    return
                                                root.lotWords.setItem(lotRow.index, text)
                                                text = Qt.binding(() => lotRow.text)
                                            }
                                            background: Rectangle {
                                                implicitHeight: 36
                                                radius: Palette.radiusSmall
                                                color: lotField.activeFocus ? Palette.field : Palette.none
                                                border.width: lotField.activeFocus ? 1 : 0
                                                border.color: Palette.accent
                                            }
                                        }
                                        Button {
                                            id: removeLotButton
                                            topInset: 0
                                            bottomInset: 0
                                            objectName: "removeLotButton"
                                            text: "➖"
                                            font.pixelSize: Palette.fontBody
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
                                                color: Palette.none
                                            }
                                        }
                                    }
                                }
                            }
                        }

                        AccentButton {
                            id: addLotButton
                            objectName: "addLotButton"
                            Layout.fillWidth: true
                            Layout.preferredHeight: 45
                            text: "➕ 添加新签文"
                            font.pixelSize: Palette.fontLarge
                            onClicked: root.lotWords.appendItem("新签文内容...")
                        }
                        Item { Layout.fillHeight: true }
                    }
                }
            }
        }
    }
}
