import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import "components"
import Tamrisk 1.0

// The gift part of the thanks settings on a page of its own, at fixed sizes.
// No navigation opens it; it stays loadable as a page.
ScrollView {
    id: root
    objectName: "root"

    contentWidth: availableWidth

    component SwitchLabel: Text {
        textFormat: Text.PlainText
        font.pixelSize: 14
        color: "#333333"
    }

    ColumnLayout {
        id: content
        objectName: "content"
        width: root.availableWidth
        spacing: 20

        Text {
            id: pageTitle
            objectName: "pageTitle"
            Layout.alignment: Qt.AlignHCenter
            Layout.topMargin: 20
            text: "礼物答谢设置"
            textFormat: Text.PlainText
            font.pixelSize: 24
            font.weight: Font.Medium
            color: "#333333"
        }

        Item {
            id: giftCard
            objectName: "giftCard"
            Layout.fillWidth: true
            Layout.leftMargin: 20
            Layout.rightMargin: 20
            Layout.bottomMargin: 20
            Layout.preferredHeight: 650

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
                anchors.margins: 25
                spacing: 20

                RowLayout {
                    spacing: 8
                    Text { text: "🎁"; textFormat: Text.PlainText; font.pixelSize: 18 }
                    Text {
                        text: "自定义礼物答谢词和延迟设置"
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
                        id: enableGiftThanksToggle
                        objectName: "enableGiftThanksToggle"
                        checked: SettingsManager.CanThanksGift()
                        onCheckedChanged: SettingsManager.SetCanThanksGift(checked)
                    }
                    SwitchLabel { text: "启用礼物答谢功能" }
                }
                Text {
                    text: "礼物答谢延迟 (秒)"
                    textFormat: Text.PlainText
                    font.pixelSize: 14
                    color: "#666666"
                }
                SpinBox {
                    id: giftThanksDelaySpinBox
                    objectName: "giftThanksDelaySpinBox"
                    from: 0
                    to: 20
                    stepSize: 1
                    editable: true
                    font.pixelSize: 14
                    value: SettingsManager.GetThanksGiftTimeout()
                    // Every change, the clamping of a stored value above 20 included.
                    onValueChanged: SettingsManager.SetThanksGiftTimeout(value)
                    background: Rectangle {
                        implicitWidth: 140
                        implicitHeight: 40
                        radius: 6
                        color: "#fcfcfc"
                        border.width: 1
                        border.color: giftThanksDelaySpinBox.activeFocus ? "#e8a798" : "#e0e0e0"
                    }
                }
                RowLayout {
                    spacing: 10
                    ToggleSwitch {
                        id: enableBlindBoxToggle
                        objectName: "enableBlindBoxToggle"
                        checked: SettingsManager.CanThanksBlindBox()
                        onCheckedChanged: SettingsManager.SetCanThanksBlindBox(checked)
                    }
                    SwitchLabel { text: "启用盲盒计算" }
                }
                Item { Layout.fillHeight: true }
            }
        }
    }
}
