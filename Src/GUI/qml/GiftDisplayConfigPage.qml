import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import "components"
import Tamrisk 1.0
import "Palette.js" as Palette

// The gift overlay: what it is, its five settings (written through at once;
// the four display settings also reach every open overlay page on every
// call) and the addresses under which the streaming software loads it,
// each with a button that copies it.
ScrollView {
    id: root
    objectName: "root"

    readonly property bool isPortrait: height > width
    readonly property bool isCompact: width < 600

    // The address list, built once from the computer's current addresses.
    readonly property var addressModel: SettingsManager.GetGiftDisplayAddresses()

    clip: true
    contentWidth: availableWidth
    contentHeight: pageColumn.height + 40

    component ConfigCard: Card {
        id: card
        default property alias content: cardColumn.data
        property int minimumHeight: 0
        Layout.fillWidth: true
        Layout.fillHeight: true
        Layout.preferredWidth: 100
        Layout.minimumHeight: Math.max(minimumHeight, cardColumn.implicitHeight + 32)
        radius: Palette.radiusLarge
        shadowColor: Palette.deepShadow
        shadowOpacity: 1

        ColumnLayout {
            id: cardColumn
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.top: parent.top
            anchors.margins: 16
            spacing: 12
        }
    }

    // At most two lines: a label that could grow taller than its control
    // while the page is first laid out at no width would leave the control
    // placed for that height.
    component SettingLabel: LabelText {
        Layout.fillWidth: true
        wrapMode: Text.Wrap
        maximumLineCount: 2
        elide: Text.ElideRight
    }

    component NumberBox: SpinBox {
        id: box
        // While the box is being created it briefly holds a stored value
        // beyond its range before clamping it; only the clamped value is
        // written (and sent to the overlay pages).
        function inRange() { return value >= from && value <= to }
        Layout.preferredWidth: 140
        Layout.preferredHeight: 40
        editable: true
        stepSize: 1
        font.pixelSize: Palette.fontBody
        background: Rectangle {
            implicitWidth: 140
            implicitHeight: 40
            radius: Palette.radiusField
            color: Palette.field
            border.width: 1
            border.color: box.activeFocus ? Palette.accent : Palette.border
        }
    }

    ColumnLayout {
        id: pageColumn
        objectName: "pageColumn"
        width: Math.min(1200, root.availableWidth - 40)
        x: (root.availableWidth - width) / 2
        y: 20
        spacing: 10

        GridLayout {
            id: cardGrid
            objectName: "cardGrid"
            Layout.fillWidth: true
            columns: root.isPortrait || root.isCompact ? 1 : 2
            columnSpacing: 16
            rowSpacing: 16

            ConfigCard {
                id: explanationCard
                objectName: "explanationCard"
                minimumHeight: 300

                Text {
                    text: "ℹ️ 礼物展示说明"
                    textFormat: Text.PlainText
                    font.pixelSize: Palette.fontHeading
                    font.weight: Font.Medium
                    color: Palette.textMain
                }
                Text {
                    Layout.fillWidth: true
                    text: "此页面用于配置礼物展示页面。目前礼物展示页面主要通过 URL 接入 OBS 等直播软件。"
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    font.pixelSize: Palette.fontBody
                    color: Palette.textMain
                }
                Text {
                    text: "功能特性："
                    textFormat: Text.PlainText
                    font.pixelSize: Palette.fontBody
                    font.bold: true
                    color: Palette.textMain
                }
                LabelText {
                    Layout.fillWidth: true
                    text: "• 实时展示收到的礼物\n• 根据礼物价值显示不同背景\n• 自动队列播放"
                    wrapMode: Text.Wrap
                }
            }

            ConfigCard {
                id: addressCard
                objectName: "addressCard"

                Text {
                    text: "🔗 礼物展示地址"
                    textFormat: Text.PlainText
                    font.pixelSize: Palette.fontHeading
                    font.weight: Font.Medium
                    color: Palette.textMain
                }
                Rectangle {
                    Layout.fillWidth: true
                    implicitHeight: 1
                    color: Palette.dividerStrong
                }

                RowLayout {
                    Layout.fillWidth: true
                    SettingLabel { text: "最小显示礼物价值 (元)" }
                    NumberBox {
                        id: minValueSpinBox
                        objectName: "minValueSpinBox"
                        from: 0
                        to: 3000
                        value: SettingsManager.GetMinShowGiftValue()
                        onValueChanged: {
                            if (inRange())
                                SettingsManager.SetMinShowGiftValue(value)
                        }
                    }
                }

                RowLayout {
                    Layout.fillWidth: true
                    SettingLabel { text: "按价值排序" }
                    ToggleSwitch {
                        id: sortSwitch
                        objectName: "sortSwitch"
                        checked: SettingsManager.GetIsGiftSortByValue()
                        onCheckedChanged: SettingsManager.SetIsGiftSortByValue(checked)
                    }
                }

                RowLayout {
                    Layout.fillWidth: true
                    SettingLabel { text: "礼物合并显示" }
                    ToggleSwitch {
                        id: mergeSwitch
                        objectName: "mergeSwitch"
                        checked: SettingsManager.GetIsGiftMergeEnabled()
                        onCheckedChanged: SettingsManager.SetIsGiftMergeEnabled(checked)
                    }
                }

                RowLayout {
                    Layout.fillWidth: true
                    SettingLabel {
                        id: speedLabel
                        objectName: "speedLabel"
                        text: "滚动速度 (" + speedSlider.value.toFixed(1) + ")"
                    }
                    Slider {
                        id: speedSlider
                        objectName: "speedSlider"
                        Layout.preferredWidth: 150
                        Material.accent: Palette.accent
                        from: 0.1
                        to: 10.0
                        stepSize: 0
                        live: true
                        value: SettingsManager.GetGiftScrollSpeed()
                        // Only the user's own moves write: the value loaded
                        // when the page opens is never written back.
                        onMoved: SettingsManager.SetGiftScrollSpeed(value)
                    }
                }

                RowLayout {
                    Layout.fillWidth: true
                    SettingLabel { text: "礼物过期时间 (小时, 0为永不过期)" }
                    NumberBox {
                        id: expirationSpinBox
                        objectName: "expirationSpinBox"
                        from: 0
                        to: 720
                        value: SettingsManager.GetGiftExpirationTime()
                        onValueChanged: {
                            if (inRange())
                                SettingsManager.SetGiftExpirationTime(value)
                        }
                    }
                }

                LabelText {
                    Layout.fillWidth: true
                    text: "请将以下地址添加到 OBS 的浏览器源中："
                    wrapMode: Text.Wrap
                }

                Column {
                    id: addressList
                    objectName: "addressList"
                    Layout.fillWidth: true
                    spacing: 8

                    Repeater {
                        id: addressRepeater
                        objectName: "addressRepeater"
                        model: root.addressModel

                        delegate: Rectangle {
                            id: addressRow
                            objectName: "addressRow"
                            required property string address
                            width: addressList.width
                            height: 40
                            radius: Palette.radiusCard
                            color: Palette.field
                            border.width: 1
                            border.color: Palette.border

                            RowLayout {
                                anchors.fill: parent
                                anchors.leftMargin: 12
                                anchors.rightMargin: 4
                                spacing: 8

                                Text {
                                    objectName: "addressText"
                                    Layout.fillWidth: true
                                    text: addressRow.address
                                    textFormat: Text.PlainText
                                    elide: Text.ElideRight
                                    maximumLineCount: 1
                                    font.pixelSize: Palette.fontBody
                                    color: Palette.textMain
                                }

                                Button {
                                    id: copyButton
                                    objectName: "copyButton"
                                    Layout.preferredWidth: 60
                                    Layout.preferredHeight: 32
                                    flat: true
                                    topInset: 0
                                    bottomInset: 0
                                    leftInset: 0
                                    rightInset: 0
                                    text: "复制"
                                    font.pixelSize: Palette.fontSmall
                                    contentItem: Text {
                                        text: copyButton.text
                                        textFormat: Text.PlainText
                                        font: copyButton.font
                                        color: Palette.accent
                                        horizontalAlignment: Text.AlignHCenter
                                        verticalAlignment: Text.AlignVCenter
                                    }
                                    background: Rectangle {
                                        radius: Palette.radiusField
                                        color: copyButton.pressed ? Palette.dividerStrong : Palette.none
                                        border.width: copyButton.pressed ? 1 : 0
                                        border.color: Palette.off
                                    }
                                    onClicked: {
                                        SettingsManager.CopyToClipboard(addressRow.address)
                                        copiedTip.open()
                                    }

                                    ToolTip {
                                        id: copiedTip
                                        objectName: "copiedTip"
                                        text: "已复制"
                                        delay: 0
                                        timeout: 2000
                                        contentItem: Text {
                                            text: copiedTip.text
                                            textFormat: Text.PlainText
                                            font.pixelSize: Palette.fontSmall
                                            color: Palette.textOnAccent
                                        }
                                        background: Rectangle {
                                            radius: Palette.radiusSmall
                                            color: Palette.textMain
                                        }
                                    }
                                }
                            }
                        }
                    }
                }
            }
        }
    }
}
