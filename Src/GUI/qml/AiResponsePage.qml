import QtQuick
import QtQuick.Controls
import QtQuick.Dialogs
import QtQuick.Layouts
import "components"
import Tamrisk 1.0
import "Palette.js" as Palette

// The AI replies: on or off, the robot's name that wakes it (2 to 10
// characters) and the role text given to the AI. Written through as typed.
ScrollView {
    id: root
    objectName: "root"

    readonly property bool isCompact: width < 600
    readonly property int titleSize: isCompact ? Palette.fontXLarge : Palette.fontTitle
    readonly property int cardHeight: isCompact ? 400 : 450

    contentWidth: availableWidth

    function showError(message) {
        feedbackDialog.text = message
        feedbackDialog.open()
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
            text: "AI智能回复设置"
            textFormat: Text.PlainText
            font.pixelSize: root.titleSize
            font.weight: Font.Medium
            color: Palette.textMain
        }

        Card {
            id: aiCard
            objectName: "aiCard"
            Layout.fillWidth: true
            Layout.leftMargin: root.isCompact ? 12 : 20
            Layout.rightMargin: root.isCompact ? 12 : 20
            Layout.bottomMargin: root.isCompact ? 12 : 20
            Layout.preferredHeight: root.cardHeight

            ColumnLayout {
                id: cardColumn
                objectName: "cardColumn"
                anchors.fill: parent
                anchors.margins: root.isCompact ? 15 : 25
                spacing: root.isCompact ? 12 : 20

                CardHeader { icon: "🤖"; title: "AI智能回复设置" }
                Rectangle { Layout.fillWidth: true; height: 1; color: Palette.divider }

                RowLayout {
                    spacing: 10
                    ToggleSwitch {
                        id: enableAIResponseToggle
                        objectName: "enableAIResponseToggle"
                        checked: SettingsManager.GetIsOpenAIEnable()
                        onCheckedChanged: SettingsManager.SetIsOpenAIEnable(checked)
                    }
                    Text {
                        text: "启用AI智能回复功能"
                        textFormat: Text.PlainText
                        font.pixelSize: Palette.fontLarge
                        font.weight: Font.Medium
                        color: Palette.textMain
                    }
                }

                LabelText { text: "机器人的名字" }
                TextField {
                    id: wakeWordInput
                    objectName: "wakeWordInput"
                    Layout.preferredWidth: Math.max(0, cardColumn.width - 150)
                    placeholderText: "输入唤醒机器人的名字"
                    font.pixelSize: Palette.fontBody
                    color: Palette.textMain
                    leftPadding: 10
                    rightPadding: 10
                    topPadding: 8
                    bottomPadding: 8
                    text: SettingsManager.GetOpenAIWakeWord()
                    // Only the user's edits; a name of the wrong length is
                    // reported and left in the field, unstored.
                    onTextChanged: {
                        if (!activeFocus)
                            return
                        if (text.length < 2 || text.length > 10) {
                            root.showError("唤醒词长度应在2到10个字符之间")
                            return
                        }
                        SettingsManager.SetOpenAIWakeWord(text)
                    }
                    background: Rectangle {
                        implicitHeight: 40
                        radius: Palette.radiusField
                        color: Palette.field
                        border.width: 1
                        border.color: wakeWordInput.activeFocus ? Palette.accent : Palette.border
                    }
                }

                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 8
                    LabelText { text: "AI角色设定" }
                    TextArea {
                        id: systemPromptInput
                        objectName: "systemPromptInput"
                        Layout.fillWidth: true
                        Layout.preferredHeight: 100
                        wrapMode: TextEdit.WordWrap
                        verticalAlignment: TextEdit.AlignTop
                        padding: 6
                        placeholderText: "输入AI角色设定..."
                        font.pixelSize: Palette.fontBody
                        textFormat: TextEdit.PlainText
                        text: SettingsManager.GetOpenAISystemPrompt()
                        // The store keeps the last non-empty role text; a text
                        // refused for its length shows the stored one again.
                        onTextChanged: {
                            if (!activeFocus || text === "" || text === SettingsManager.GetOpenAISystemPrompt())
                                return
                            SettingsManager.SetOpenAISystemPrompt(text)
                            text = SettingsManager.GetOpenAISystemPrompt()
                        }
                    }
                    Text {
                        Layout.fillWidth: true
                        text: "提示：设置AI的行为方式，例如：'你是一个直播间的智能助手，需要简洁友好地回答问题'"
                        textFormat: Text.PlainText
                        wrapMode: Text.Wrap
                        font.pixelSize: Palette.fontSmall
                        color: Palette.textWeak
                    }
                }
                Item { Layout.fillHeight: true }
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
