import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tamrisk 1.0
import "Palette.js" as Palette
import "components"

// The live danmaku of the room, newest first, straight from the program's
// list (which keeps the newest 100 and is emptied when the robot stops), and
// the length limit of the danmaku the robot sends.
ScrollView {
    id: root
    objectName: "root"

    readonly property bool isCompact: width < 600
    readonly property int titleSize: isCompact ? Palette.fontXLarge : Palette.fontTitle
    readonly property int cardTitleSize: isCompact ? Palette.fontLarge : Palette.fontHeading
    readonly property int cardHeight: isCompact ? Math.max(400, Math.round(height * 0.6)) : 520

    contentWidth: availableWidth

    Column {
        id: content
        objectName: "content"
        width: root.width
        spacing: root.isCompact ? 12 : 20

        Text {
            id: pageTitle
            objectName: "pageTitle"
            text: "实时弹幕"
            textFormat: Text.PlainText
            font.pixelSize: root.titleSize
            font.weight: Font.Medium
            color: Palette.textMain
        }

        Card {
            id: danmakuCard
            objectName: "danmakuCard"
            width: content.width
            height: root.cardHeight

            ColumnLayout {
                anchors.fill: parent
                anchors.margins: root.isCompact ? 15 : 25
                spacing: root.isCompact ? 12 : 20

                CardHeader {
                    icon: "💬"
                    title: "直播间弹幕"
                    size: root.cardTitleSize
                    spacing: 10
                }

                Rectangle {
                    Layout.fillWidth: true
                    implicitHeight: 1
                    color: Palette.divider
                }

                ScrollView {
                    id: listScroll
                    objectName: "listScroll"
                    Layout.fillWidth: true
                    Layout.fillHeight: true

                    ListView {
                        id: danmakuListView
                        objectName: "danmakuListView"
                        clip: true
                        spacing: root.isCompact ? 6 : 10
                        model: DanmakuModel
                        boundsBehavior: Flickable.StopAtBounds

                        delegate: DanmakuMessage {
                            width: danmakuListView.width
                            userName: model.user
                            messageText: model.text
                            messageTime: model.time
                            messageType: model.type
                        }

                        // The newest row stays in sight: every arrival,
                        // drop-off and clearing scrolls back to the top. The
                        // model's own signals, not the view's count: an
                        // arrival in a full list leaves the count at 100.
                        // Scrolled once the view has taken the change in.
                        function backToTop() {
                            Qt.callLater(danmakuListView.positionViewAtBeginning)
                        }
                        Connections {
                            target: DanmakuModel
                            function onRowsInserted() { danmakuListView.backToTop() }
                            function onRowsRemoved() { danmakuListView.backToTop() }
                            function onModelReset() { danmakuListView.backToTop() }
                        }
                    }
                }

                Rectangle {
                    Layout.fillWidth: true
                    implicitHeight: 1
                    color: Palette.divider
                }

                Item {
                    objectName: "bottomRow"
                    Layout.fillWidth: true
                    implicitHeight: 0
                }
            }
        }

        Card {
            id: limitCard
            objectName: "limitCard"
            width: content.width
            height: root.isCompact ? 120 : 100

            Column {
                anchors.fill: parent
                anchors.margins: root.isCompact ? 8 : 10
                spacing: root.isCompact ? 6 : 8

                LabelText {
                    id: limitLabel
                    objectName: "limitLabel"
                    width: parent.width
                    text: root.isCompact ? "弹幕字数限制(默认20)"
                                         : "机器人弹幕字数限制(默认为20，按机器人帐号限制，如果设置超过B站限制会发送不了)"
                    wrapMode: Text.WordWrap
                    font.pixelSize: root.isCompact ? Palette.fontSmall : Palette.fontBody
                }

                SpinBox {
                    id: bilibiliDanmuMaxCharLimit
                    objectName: "bilibiliDanmuMaxCharLimit"
                    from: 0
                    to: 40
                    stepSize: 1
                    editable: true
                    font.pixelSize: root.isCompact ? Palette.fontSmall : Palette.fontBody
                    validator: IntValidator {
                        bottom: bilibiliDanmuMaxCharLimit.from
                        top: bilibiliDanmuMaxCharLimit.to
                    }
                    // A stored value outside 0 … 40 is brought into range,
                    // and the change handler writes the clamped value back.
                    value: SettingsManager.GetBilibiliDanmuMaxCharLimit()
                    onValueChanged: SettingsManager.SetBilibiliDanmuMaxCharLimit(value)

                    background: Rectangle {
                        implicitWidth: 140
                        color: Palette.field
                        radius: Palette.radiusField
                        border.width: 1
                        border.color: bilibiliDanmuMaxCharLimit.activeFocus ? Palette.accent : Palette.border
                    }
                }
            }
        }
    }
}
