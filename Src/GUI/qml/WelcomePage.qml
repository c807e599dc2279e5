import QtQuick
import QtQuick.Controls
import QtQuick.Dialogs
import QtQuick.Layouts
import "components"
import Tamrisk 1.0
import "Palette.js" as Palette
import "UidText.js" as UidText

// Everything that governs the welcome of entering viewers: the switch, the
// two level limits (either one lets a viewer pass), the templates for
// ordinary viewers and for guards, and the words for single viewers chosen
// by uid. Every change is written through at once.
ScrollView {
    id: root
    objectName: "root"

    readonly property bool isCompact: width < 600
    readonly property int titleSize: isCompact ? Palette.fontXLarge : Palette.fontTitle
    readonly property int cardTitleSize: isCompact ? Palette.fontLarge : Palette.fontHeading
    readonly property int fieldTextSize: isCompact ? Palette.fontSmall : Palette.fontBody
    readonly property int hintSize: isCompact ? Palette.fontTiny : Palette.fontSmall
    readonly property int listMaxHeight: isCompact ? 150 : 200

    // The list models, one getter call each; held here so that they live as
    // long as the page.
    readonly property var normalWords: SettingsManager.GetNormalEntryNoticeWords()
    readonly property var guardWords: SettingsManager.GetGuardEntryNoticeWords()
    readonly property var uidWords: SettingsManager.GetUidEntryNoticeWords()

    contentWidth: availableWidth

    function showError(message) {
        feedbackDialog.text = message
        feedbackDialog.open()
    }

    function addTemplate(model, field) {
        const word = field.text.trim()
        if (word === "") {
            showError("欢迎词不能为空")
            return
        }
        model.appendItem(word)
        // One refused for its length stays to be shortened (the main page says why).
        if (SettingsManager.FitsSettingText(word))
            field.text = ""
    }

    function addUidWord() {
        const uidText = uidInputField.text
        const word = wordInputField.text
        if (uidText === "" || word === "")
            return
        const uid = UidText.fromTyped(uidText)
        if (uid === null) {
            showError("UID必须为正整数")
            return
        }
        if (!uidWords.AddWordByUid(uid, word)) {
            // A word too long is refused as such: the main page says so.
            if (SettingsManager.FitsSettingText(word))
                showError("该UID已添加，添加失败")
            return
        }
        uidInputField.text = ""
        wordInputField.text = ""
    }

    function scrollUidListToEnd() {
        uidListView.positionViewAtEnd()
    }

    component FieldLabel: LabelText {
        font.pixelSize: root.fieldTextSize
    }

    component Hint: LabelText {
        Layout.fillWidth: true
        wrapMode: Text.Wrap
        font.pixelSize: root.hintSize
        color: Palette.textWeak
    }

    component SectionTitle: Text {
        Layout.topMargin: root.isCompact ? 4 : 8
        textFormat: Text.PlainText
        font.pixelSize: root.isCompact ? Palette.fontBody : Palette.fontLarge
        font.weight: Font.Medium
        color: Palette.textMain
    }

    component InputField: TextField {
        id: field
        font.pixelSize: root.fieldTextSize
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

    // The add button beside a field, in the field's text size.
    component AddButton: AccentButton {
        text: "添加"
        Layout.preferredWidth: 100
        font.pixelSize: root.fieldTextSize
    }

    component RemoveButton: Button {
        id: button
        topInset: 0
        bottomInset: 0
        text: "➖"
        font.pixelSize: Palette.fontBody
        flat: true
        contentItem: Text {
            text: button.text
            textFormat: Text.PlainText
            font: button.font
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
        }
        background: Rectangle { implicitWidth: 36; implicitHeight: 32; color: Palette.none }
    }

    component LevelSpinBox: SpinBox {
        id: spin
        Layout.fillWidth: true
        stepSize: 1
        editable: true
        font.pixelSize: root.fieldTextSize
        background: Rectangle {
            implicitHeight: 40
            radius: Palette.radiusField
            color: Palette.field
            border.width: 1
            border.color: spin.activeFocus ? Palette.accent : Palette.border
        }
    }

    // A list of welcome templates, edited in place: as tall as its rows up
    // to a limit, then scrolling.
    component TemplateList: ListView {
        id: list
        Layout.fillWidth: true
        Layout.preferredHeight: Math.min(contentHeight, root.listMaxHeight)
        clip: true
        spacing: 8
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar {}

        // Written out as a Component: an inline component takes no implicit one here.
        delegate: Component {
            Rectangle {
                id: templateRow
                required property int index
                required property string text
                width: ListView.view ? ListView.view.width : 0
                height: 44
                radius: Palette.radiusField
                color: Palette.card
                border.width: 1
                border.color: Palette.border

                RowLayout {
                    anchors.fill: parent
                    anchors.leftMargin: 4
                    anchors.rightMargin: 4
                    spacing: 4

                    TextField {
                        id: templateField
                        objectName: "templateField"
                        Layout.fillWidth: true
                        text: templateRow.text
                        font.pixelSize: root.fieldTextSize
                        color: Palette.textMain
                        leftPadding: 8
                        rightPadding: 8
                        topPadding: 0
                        bottomPadding: 0
                        verticalAlignment: TextInput.AlignVCenter
                        background: Item {}
                        // Enter commits, and so does losing the focus; an emptied
                        // field, or one refused (too long), shows the stored
                        // template again.
                        onEditingFinished: {
                            if (text !== "" && text !== templateRow.text)
                                list.model.setItem(templateRow.index, text)
                            text = Qt.binding(() => templateRow.text)
                        }
                        Keys.onEscapePressed: {
                            text = templateRow.text
                            focus = false
                        }
                    }
                    RemoveButton {
                        objectName: "removeTemplateButton"
                        onClicked: {
                            if (list.model.rowCount() <= 1)
                                root.showError("至少保留一个选项")
                            else
                                list.model.removeItem(templateRow.index)
                        }
                    }
                }
            }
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
            text: "弹幕欢迎设置"
            textFormat: Text.PlainText
            font.pixelSize: root.titleSize
            font.weight: Font.Medium
            color: Palette.textMain
        }

        Card {
            id: welcomeCard
            objectName: "welcomeCard"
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
                    icon: "👋"
                    title: "欢迎设置"
                    size: root.cardTitleSize
                }
                Rectangle { Layout.fillWidth: true; height: 1; color: Palette.divider }

                RowLayout {
                    spacing: 10
                    ToggleSwitch {
                        id: enableWelcomeToggle
                        objectName: "enableWelcomeToggle"
                        checked: SettingsManager.CanEntryNotice()
                        onCheckedChanged: SettingsManager.SetCanEntryNotice(checked)
                    }
                    LabelText {
                        text: "启用弹幕欢迎功能"
                        font.pixelSize: root.fieldTextSize
                        color: Palette.textMain
                    }
                }

                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 8
                    FieldLabel { text: "荣耀等级限制" }
                    LevelSpinBox {
                        id: wealthLevelLimit
                        objectName: "wealthLevelLimit"
                        from: 10
                        to: 80
                        value: SettingsManager.GetWealthLevelLimit()
                        onValueChanged: SettingsManager.SetWealthLevelLimit(value)
                    }
                    FieldLabel { text: "粉丝牌等级限制" }
                    LevelSpinBox {
                        id: medalLevelLimit
                        objectName: "medalLevelLimit"
                        from: 0
                        to: 80
                        value: SettingsManager.GetMedalLevelLimit()
                        onValueChanged: SettingsManager.SetMedalLevelLimit(value)
                    }
                }

                Rectangle {
                    id: tipBox
                    objectName: "tipBox"
                    Layout.fillWidth: true
                    implicitHeight: tipRow.implicitHeight + 16
                    radius: Palette.radiusField
                    color: Palette.accentTint
                    border.width: 1
                    border.color: Palette.accentTintBorder
                    RowLayout {
                        id: tipRow
                        anchors.fill: parent
                        anchors.margins: 8
                        spacing: 6
                        Text {
                            Layout.alignment: Qt.AlignTop
                            text: "💡"
                            textFormat: Text.PlainText
                            font.pixelSize: root.hintSize
                        }
                        Text {
                            Layout.fillWidth: true
                            text: "提示：两项等级限制为“并集（或）”生效关系，用户满足「荣耀等级」或「粉丝牌等级」中任意一项即可触发欢迎"
                            textFormat: Text.PlainText
                            wrapMode: Text.Wrap
                            font.pixelSize: root.hintSize
                            color: Palette.accentInk
                        }
                    }
                }

                SectionTitle { text: "普通用户欢迎词" }
                TemplateList {
                    id: normalUserListView
                    objectName: "normalUserListView"
                    model: root.normalWords
                }
                RowLayout {
                    Layout.fillWidth: true
                    spacing: 10
                    InputField {
                        id: normalUserInputField
                        objectName: "normalUserInputField"
                        Layout.fillWidth: true
                        placeholderText: "输入新的欢迎词..."
                    }
                    AddButton {
                        id: normalUserAddButton
                        objectName: "normalUserAddButton"
                        onClicked: root.addTemplate(root.normalWords, normalUserInputField)
                    }
                }
                Hint { text: "提示：{0} 将被替换为实际的用户名" }

                SectionTitle { text: "舰长用户欢迎词" }
                TemplateList {
                    id: captainUserListView
                    objectName: "captainUserListView"
                    model: root.guardWords
                }
                RowLayout {
                    Layout.fillWidth: true
                    spacing: 10
                    InputField {
                        id: captainUserInputField
                        objectName: "captainUserInputField"
                        Layout.fillWidth: true
                        placeholderText: "输入新的欢迎词..."
                    }
                    AddButton {
                        id: captainUserAddButton
                        objectName: "captainUserAddButton"
                        onClicked: root.addTemplate(root.guardWords, captainUserInputField)
                    }
                }
                Hint { text: "提示：{0} 将被替换为实际的用户名,{1} 将被替换为实际的大航海级别" }

                SectionTitle { text: "指定用户欢迎设置" }
                ListView {
                    id: uidListView
                    objectName: "uidListView"
                    Layout.fillWidth: true
                    Layout.preferredHeight: root.listMaxHeight
                    clip: true
                    spacing: 10
                    boundsBehavior: Flickable.StopAtBounds
                    model: root.uidWords
                    ScrollBar.vertical: ScrollBar {}
                    // A new row comes into view once the layout has settled.
                    onCountChanged: Qt.callLater(root.scrollUidListToEnd)
                    onContentHeightChanged: Qt.callLater(root.scrollUidListToEnd)

                    delegate: Rectangle {
                        id: uidRow
                        required property int index
                        required property string uid
                        required property string word
                        width: ListView.view ? ListView.view.width : 0
                        height: root.isCompact ? 60 : 50
                        radius: Palette.radiusField
                        color: rowHover.hovered ? Palette.panel : Palette.card
                        border.width: 1
                        border.color: Palette.border

                        HoverHandler { id: rowHover }

                        RowLayout {
                            anchors.fill: parent
                            anchors.leftMargin: 10
                            anchors.rightMargin: 4
                            spacing: 8
                            Text {
                                objectName: "uidText"
                                Layout.fillWidth: true
                                Layout.preferredWidth: 200
                                text: uidRow.uid
                                textFormat: Text.PlainText
                                elide: Text.ElideRight
                                maximumLineCount: 1
                                font.pixelSize: root.fieldTextSize
                                color: Palette.textMain
                            }
                            Text {
                                objectName: "wordText"
                                Layout.fillWidth: true
                                Layout.preferredWidth: 500
                                text: uidRow.word
                                textFormat: Text.PlainText
                                wrapMode: Text.Wrap
                                maximumLineCount: 2
                                elide: Text.ElideRight
                                font.pixelSize: root.fieldTextSize
                                color: Palette.textMain
                            }
                            RemoveButton {
                                objectName: "removeUidWordButton"
                                Layout.fillWidth: true
                                Layout.preferredWidth: 100
                                onClicked: {
                                    if (!root.uidWords.RemoveWordByUid(uidRow.uid, uidRow.index))
                                        root.showError("移除失败")
                                }
                            }
                        }
                    }
                }
                GridLayout {
                    id: uidInputGrid
                    objectName: "uidInputGrid"
                    Layout.fillWidth: true
                    columns: root.isCompact ? 1 : 3
                    columnSpacing: 10
                    rowSpacing: 10
                    InputField {
                        id: uidInputField
                        objectName: "uidInputField"
                        Layout.fillWidth: true
                        Layout.preferredWidth: 200
                        placeholderText: "输入指定用户UID..."
                        inputMethodHints: Qt.ImhDigitsOnly
                    }
                    InputField {
                        id: wordInputField
                        objectName: "wordInputField"
                        Layout.fillWidth: true
                        Layout.preferredWidth: 500
                        placeholderText: "自定义欢迎词..."
                    }
                    AddButton {
                        id: uidAddButton
                        objectName: "uidAddButton"
                        Layout.fillWidth: root.isCompact
                        onClicked: root.addUidWord()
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
