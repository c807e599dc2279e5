import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import "components"
import Tamrisk 1.0
import "Palette.js" as Palette

// The gift part of the thanks settings on a page of its own, at fixed sizes.
// No navigation opens it; it stays loadable as a page.
ScrollView {
    id: root
    objectName: "root"

    contentWidth: availableWidth

    component SwitchLabel: LabelText {
        color: Palette.textMain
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
            font.pixelSize: Palette.fontTitle
            font.weight: Font.Medium
            color: Palette.textMain
        }

        Card {
            id: giftCard
            objectName: "giftCard"
            Layout.fillWidth: true
            Layout.leftMargin: 20
            Layout.rightMargin: 20
            Layout.bottomMargin: 20
            Layout.preferredHeight: 650

            ColumnLayout {
                anchors.fill: parent
                anchors.margins: 25
                spacing: 20

                CardHeader { icon: "🎁"; title: "自定义礼物答谢词和延迟设置" }
                Rectangle { Layout.fillWidth: true; height: 1; color: Palette.divider }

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
                LabelText { text: "礼物答谢延迟 (秒)" }
                SpinBox {
                    id: giftThanksDelaySpinBox
                    objectName: "giftThanksDelaySpinBox"
                    from: 0
                    to: 20
                    stepSize: 1
                    editable: true
                    font.pixelSize: Palette.fontBody
                    value: SettingsManager.GetThanksGiftTimeout()
                    // Every change, the clamping of a stored value above 20 included.
                    onValueChanged: SettingsManager.SetThanksGiftTimeout(value)
                    background: Rectangle {
                        implicitWidth: 140
                        implicitHeight: 40
                        radius: Palette.radiusField
                        color: Palette.field
                        border.width: 1
                        border.color: giftThanksDelaySpinBox.activeFocus ? Palette.accent : Palette.border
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
