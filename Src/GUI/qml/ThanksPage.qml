import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import "components"
import Tamrisk 1.0
import "Palette.js" as Palette

// Which viewer actions the robot thanks, and with which words: gifts (with
// the quiet period of grouped thanks and the blind-box variant), follows and
// shares. Every change is written through to the settings at once.
ScrollView {
    id: root
    objectName: "root"

    readonly property bool isCompact: width < 600
    readonly property int titleSize: isCompact ? Palette.fontXLarge : Palette.fontTitle
    readonly property int cardMargins: isCompact ? 15 : 25

    contentWidth: availableWidth

    // A white card with the soft shadow of the window's cards.
    component SettingsCard: Card {
        id: card
        default property alias content: column.data
        property int margins: root.cardMargins
        Layout.fillWidth: true
        Layout.leftMargin: root.isCompact ? 12 : 20
        Layout.rightMargin: root.isCompact ? 12 : 20

        ColumnLayout {
            id: column
            anchors.fill: parent
            anchors.margins: card.margins
            spacing: 10
        }
    }

    component CardTitle: ColumnLayout {
        id: cardTitle
        property string icon
        property string title
        Layout.fillWidth: true
        spacing: 10
        CardHeader {
            icon: cardTitle.icon
            title: cardTitle.title
        }
        Rectangle { Layout.fillWidth: true; height: 1; color: Palette.divider }
    }

    component SwitchLabel: LabelText {
        color: Palette.textMain
    }

    component Hint: Text {
        text: "提示：{0} 将被替换为实际的用户名"
        textFormat: Text.PlainText
        font.pixelSize: Palette.fontSmall
        color: Palette.textWeak
    }

    // The field look of the window: light fill, accent border while focused.
    component WordField: TextField {
        id: field
        Layout.fillWidth: true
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

    ColumnLayout {
        id: content
        objectName: "content"
        width: root.availableWidth
        spacing: 10

        Text {
            id: pageTitle
            objectName: "pageTitle"
            Layout.alignment: Qt.AlignHCenter
            Layout.topMargin: root.isCompact ? 12 : 20
            text: "互动答谢"
            textFormat: Text.PlainText
            font.pixelSize: root.titleSize
            font.weight: Font.Medium
            color: Palette.textMain
        }

        SettingsCard {
            id: giftCard
            objectName: "giftCard"
            Layout.preferredHeight: 400

            CardTitle { icon: "🎁"; title: "礼物答谢和延迟设置" }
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

        SettingsCard {
            id: followCard
            objectName: "followCard"
            Layout.preferredHeight: 250

            CardTitle { icon: "❤️"; title: "关注答谢设置" }
            RowLayout {
                spacing: 10
                ToggleSwitch {
                    id: enableFollowThanksToggle
                    objectName: "enableFollowThanksToggle"
                    checked: SettingsManager.CanThanksFocus()
                    onCheckedChanged: SettingsManager.SetCanThanksFocus(checked)
                }
                SwitchLabel { text: "启用关注答谢功能" }
            }
            LabelText { text: "关注答谢词" }
            WordField {
                id: followThanksMessageInput
                objectName: "followThanksMessageInput"
                placeholderText: "请输入关注答谢词"
                text: SettingsManager.GetThanksFocusWord()
                // Only the user's edits, and every one that changes the word:
                // emptied means "thank nobody", so the empty word is stored too.
                // A refused one (too long) shows the stored word again.
                onTextChanged: {
                    if (!activeFocus || text === SettingsManager.GetThanksFocusWord())
                        return
                    SettingsManager.SetThanksFocusWord(text)
                    text = SettingsManager.GetThanksFocusWord()
                }
            }
            Hint {}
            Item { Layout.fillHeight: true }
        }

        SettingsCard {
            id: shareCard
            objectName: "shareCard"
            Layout.preferredHeight: 250
            Layout.bottomMargin: root.isCompact ? 12 : 20

            CardTitle { icon: "🔗"; title: "分享感谢设置" }
            RowLayout {
                spacing: 10
                ToggleSwitch {
                    id: enableShareThanksToggle
                    objectName: "enableShareThanksToggle"
                    checked: SettingsManager.CanThanksShare()
                    onCheckedChanged: SettingsManager.SetCanThanksShare(checked)
                }
                SwitchLabel { text: "启用分享感谢功能" }
            }
            LabelText { text: "分享感谢词" }
            WordField {
                id: shareThanksMessageInput
                objectName: "shareThanksMessageInput"
                placeholderText: "请输入分享感谢词"
                text: SettingsManager.GetThanksShareWord()
                onTextChanged: {
                    if (!activeFocus || text === SettingsManager.GetThanksShareWord())
                        return
                    SettingsManager.SetThanksShareWord(text)
                    text = SettingsManager.GetThanksShareWord()
                }
            }
            Hint {}
            Item { Layout.fillHeight: true }
        }
    }
}
