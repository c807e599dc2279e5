import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Qt5Compat.GraphicalEffects
import Tamrisk 1.0
import "components"

// The sign-in interaction switch and the room's ranking of consecutive
// sign-in days, loaded once when the page opens.
ScrollView {
    id: root
    objectName: "root"

    readonly property bool isCompact: width < 600
    readonly property int titleSize: isCompact ? 20 : 24
    readonly property int cardTitleSize: isCompact ? 16 : 18
    readonly property int pageMargin: isCompact ? 12 : 20

    contentWidth: availableWidth

    Component.onCompleted: DataBaseShow.LoadSignInDataAsync()

    Connections {
        target: DataBaseShow
        function onSignInModelReady(model) {
            signUpRankListView.model = model
        }
        function onLoadingStarted() {
        }
        function onLoadingFinished() {
        }
    }

    // A white card with the soft shadow of the pages.
    component Card: Rectangle {
        radius: 8
        color: "#ffffff"
        Rectangle {
            z: -1
            y: 2
            width: parent.width
            height: parent.height
            radius: 8
            color: "#10000000"
            opacity: 0.1
        }
    }

    component HeaderText: Text {
        textFormat: Text.PlainText
        font.pixelSize: 14
        font.weight: Font.Medium
        color: "#666666"
    }

    Column {
        id: content
        objectName: "content"
        width: root.width
        spacing: root.isCompact ? 12 : 20
        topPadding: root.isCompact ? 12 : 20
        bottomPadding: root.isCompact ? 12 : 20

        Text {
            id: pageTitle
            objectName: "pageTitle"
            anchors.horizontalCenter: parent.horizontalCenter
            text: "签到互动"
            textFormat: Text.PlainText
            font.pixelSize: root.titleSize
            font.weight: Font.Medium
            color: "#333333"
        }

        Card {
            objectName: "switchCard"
            x: root.pageMargin
            width: parent.width - 2 * root.pageMargin
            height: 100

            RowLayout {
                anchors.fill: parent
                anchors.leftMargin: root.isCompact ? 15 : 25
                anchors.rightMargin: root.isCompact ? 15 : 25
                spacing: 12
                ToggleSwitch {
                    id: enableSignUpToggle
                    objectName: "enableSignUpToggle"
                    checked: SettingsManager.CanSignIn()
                    onCheckedChanged: SettingsManager.SetCanSignIn(checked)
                }
                Text {
                    text: "开启签到互动"
                    textFormat: Text.PlainText
                    font.pixelSize: 14
                    color: "#333333"
                    Layout.fillWidth: true
                }
            }
        }

        Card {
            id: rankingCard
            objectName: "rankingCard"
            x: root.pageMargin
            width: parent.width - 2 * root.pageMargin
            height: 600

            ColumnLayout {
                anchors.fill: parent
                anchors.margins: root.isCompact ? 15 : 25
                spacing: root.isCompact ? 12 : 20

                RowLayout {
                    spacing: 8
                    Text {
                        text: "🏆"
                        textFormat: Text.PlainText
                        font.pixelSize: 18
                    }
                    Text {
                        text: "连续签到排行榜"
                        textFormat: Text.PlainText
                        font.pixelSize: 18
                        font.weight: Font.Medium
                        color: "#333333"
                    }
                }
                Rectangle {
                    Layout.fillWidth: true
                    implicitHeight: 1
                    color: "#f0f0f0"
                }

                RowLayout {
                    objectName: "columnHeader"
                    Layout.fillWidth: true
                    Layout.preferredHeight: 40
                    Layout.leftMargin: 15
                    Layout.rightMargin: 15
                    spacing: 10
                    HeaderText {
                        text: "排名"
                        Layout.preferredWidth: 60
                    }
                    HeaderText {
                        text: "用户"
                        Layout.fillWidth: true
                    }
                    HeaderText {
                        text: "连续签到"
                        horizontalAlignment: Text.AlignHCenter
                        Layout.preferredWidth: 100
                    }
                    HeaderText {
                        text: "上次签到"
                        horizontalAlignment: Text.AlignHCenter
                        Layout.preferredWidth: 120
                    }
                }

                ListView {
                    id: signUpRankListView
                    objectName: "signUpRankListView"
                    Layout.fillWidth: true
                    Layout.fillHeight: true
                    clip: true
                    spacing: 5
                    delegate: Rectangle {
                        id: signInRow
                        required property int index
                        required property var model
                        width: ListView.view.width
                        height: 60
                        radius: 6
                        color: "transparent"
                        border.width: 1
                        border.color: "#f0f0f0"

                        HoverHandler {
                            id: rowHover
                            // Once left, the row keeps a light tint.
                            onHoveredChanged: signInRow.color = hovered ? "#f5f2f1" : "#faf8f7"
                        }

                        RowLayout {
                            anchors.fill: parent
                            anchors.leftMargin: 15
                            anchors.rightMargin: 15
                            spacing: 10
                            Item {
                                Layout.preferredWidth: 60
                                Layout.fillHeight: true
                                Rectangle {
                                    objectName: "badge"
                                    anchors.verticalCenter: parent.verticalCenter
                                    width: 30
                                    height: 30
                                    radius: 15
                                    color: signInRow.index < 3 ? "#e8a798" : "#ffffff"
                                    border.width: signInRow.index < 3 ? 0 : 1
                                    border.color: "#e0e0e0"
                                    Text {
                                        anchors.centerIn: parent
                                        text: String(signInRow.index + 1)
                                        textFormat: Text.PlainText
                                        font.pixelSize: 14
                                        font.weight: Font.Medium
                                        color: signInRow.index < 3 ? "#ffffff" : "#333333"
                                    }
                                }
                            }
                            Text {
                                objectName: "nameText"
                                text: signInRow.model.name
                                textFormat: Text.PlainText
                                font.pixelSize: 14
                                font.weight: Font.Medium
                                color: "#333333"
                                elide: Text.ElideRight
                                Layout.fillWidth: true
                            }
                            Text {
                                objectName: "streakText"
                                text: signInRow.model.streak + "天"
                                textFormat: Text.PlainText
                                font.pixelSize: 14
                                font.weight: Font.Medium
                                color: "#e8a798"
                                horizontalAlignment: Text.AlignHCenter
                                Layout.preferredWidth: 100
                            }
                            Text {
                                objectName: "timeText"
                                text: Qt.formatDateTime(signInRow.model.timestamp, "yy.MM.dd hh:mm")
                                textFormat: Text.PlainText
                                font.pixelSize: 14
                                color: "#666666"
                                horizontalAlignment: Text.AlignHCenter
                                Layout.preferredWidth: 120
                            }
                        }
                    }
                }
            }

            // Corner decoration, drawn above the card's content.
            Item {
                objectName: "cornerDecoration"
                z: 1
                anchors.top: parent.top
                anchors.right: parent.right
                width: 70
                height: 70
                clip: true
                Rectangle {
                    x: -60
                    y: -85
                    width: 120
                    height: 120
                    rotation: 45
                    color: "#e8a798"
                }
                Text {
                    anchors.top: parent.top
                    anchors.right: parent.right
                    anchors.topMargin: 8
                    anchors.rightMargin: 8
                    text: "🏆"
                    textFormat: Text.PlainText
                    font.pixelSize: 20
                    color: "#ffffff"
                }
            }
        }
    }
}
