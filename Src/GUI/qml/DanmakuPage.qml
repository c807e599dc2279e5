import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tamrisk 1.0
import "components"

// The live danmaku of the room, newest first, straight from the program's
// list (which keeps the newest 100 and is emptied when the robot stops), and
// the length limit of the danmaku the robot sends.
ScrollView {
    id: root
    objectName: "root"

    readonly property bool isCompact: width < 600
    readonly property int titleSize: isCompact ? 20 : 24
    readonly property int cardTitleSize: isCompact ? 16 : 18
    readonly property int cardHeight: isCompact ? Math.max(400, Math.round(height * 0.6)) : 520

    contentWidth: availableWidth

    // A white card with the soft shadow of every page, 2 px below it.
    component Card: Item {
        id: card
        default property alias body: face.data

        Rectangle {
            anchors.fill: parent
            anchors.topMargin: 2
            anchors.bottomMargin: -2
            radius: 8
            color: "#10000000"
            opacity: 0.1
        }
        Rectangle {
            id: face
            anchors.fill: parent
            radius: 8
            color: "#ffffff"
        }
    }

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
            color: "#333333"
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

                Row {
                    spacing: 10
                    Text {
                        text: "💬"
                        textFormat: Text.PlainText
                        font.pixelSize: root.cardTitleSize
                    }
                    Text {
                        objectName: "cardTitle"
                        text: "直播间弹幕"
                        textFormat: Text.PlainText
                        font.pixelSize: root.cardTitleSize
                        font.weight: Font.Medium
                        color: "#333333"
                    }
                }

                Rectangle {
                    Layout.fillWidth: true
                    implicitHeight: 1
                    color: "#f0f0f0"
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
                    color: "#f0f0f0"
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

                Text {
                    id: limitLabel
                    objectName: "limitLabel"
                    width: parent.width
                    text: root.isCompact ? "弹幕字数限制(默认20)"
                                         : "机器人弹幕字数限制(默认为20，按机器人帐号限制，如果设置超过B站限制会发送不了)"
                    textFormat: Text.PlainText
                    wrapMode: Text.WordWrap
                    font.pixelSize: root.isCompact ? 12 : 14
                    color: "#666666"
                }

                SpinBox {
                    id: bilibiliDanmuMaxCharLimit
                    objectName: "bilibiliDanmuMaxCharLimit"
                    from: 0
                    to: 40
                    stepSize: 1
                    editable: true
                    font.pixelSize: root.isCompact ? 12 : 14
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
                        color: "#fcfcfc"
                        radius: 6
                        border.width: 1
                        border.color: bilibiliDanmuMaxCharLimit.activeFocus ? "#e8a798" : "#e0e0e0"
                    }
                }
            }
        }
    }
}
