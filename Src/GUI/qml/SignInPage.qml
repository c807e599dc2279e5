import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Qt5Compat.GraphicalEffects
import Tamrisk 1.0
import "components"
import "Palette.js" as Palette

// The sign-in interaction switch and the room's ranking of consecutive
// sign-in days, loaded once when the page opens. A ranking that could not
// be read (another program holding the history file) is not shown as an
// empty one: the page says so and asks again every `retryInterval` until
// it is read.
ScrollView {
    id: root
    objectName: "root"

    readonly property bool isCompact: width < 600
    readonly property int titleSize: isCompact ? Palette.fontXLarge : Palette.fontTitle
    readonly property int cardTitleSize: isCompact ? Palette.fontLarge : Palette.fontHeading
    readonly property int pageMargin: isCompact ? 12 : 20
    // The ranking's columns, narrower on a compact page (where a row's time
    // shows its date over its hour) so that a name keeps room for a few
    // characters in a window at its least width.
    readonly property int rankWidth: isCompact ? 36 : 60
    readonly property int streakWidth: isCompact ? 60 : 100
    readonly property int timeWidth: isCompact ? 68 : 120
    readonly property int columnSpacing: isCompact ? 8 : 10
    readonly property int rowMargin: isCompact ? 10 : 15

    // The sign-in records could not be read.
    property bool unread: false
    // Between two loads of what could not be read, in milliseconds.
    property int retryInterval: 2000

    contentWidth: availableWidth

    Component.onCompleted: DataBaseShow.LoadSignInDataAsync()

    Timer {
        id: retryTimer
        interval: root.retryInterval
        onTriggered: DataBaseShow.LoadSignInDataAsync()
    }

    Connections {
        target: DataBaseShow
        function onSignInModelReady(model) {
            signUpRankListView.model = model
            root.unread = false
        }
        function onReadFailed(what, period, date) {
            if (what !== "SignIn")
                return
            signUpRankListView.model = null
            root.unread = true
            retryTimer.restart()
        }
        function onLoadingStarted() {
        }
        function onLoadingFinished() {
        }
    }

    component HeaderText: LabelText {
        font.weight: Font.Medium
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
            color: Palette.textMain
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
                    font.pixelSize: Palette.fontBody
                    color: Palette.textMain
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

                CardHeader { icon: "🏆"; title: "连续签到排行榜" }
                Rectangle {
                    Layout.fillWidth: true
                    implicitHeight: 1
                    color: Palette.divider
                }

                NoticeBox {
                    objectName: "unreadNotice"
                    Layout.fillWidth: true
                    text: root.unread ? "暂时读不到签到记录（可能有其他程序正占用历史记录文件），稍后会自动重新读取。" : ""
                }

                RowLayout {
                    objectName: "columnHeader"
                    Layout.fillWidth: true
                    Layout.preferredHeight: 40
                    Layout.leftMargin: root.rowMargin
                    Layout.rightMargin: root.rowMargin
                    spacing: root.columnSpacing
                    HeaderText {
                        objectName: "rankHeader"
                        text: "排名"
                        Layout.preferredWidth: root.rankWidth
                    }
                    HeaderText {
                        objectName: "nameHeader"
                        text: "用户"
                        Layout.fillWidth: true
                    }
                    HeaderText {
                        objectName: "streakHeader"
                        text: "连续签到"
                        horizontalAlignment: Text.AlignHCenter
                        Layout.preferredWidth: root.streakWidth
                    }
                    HeaderText {
                        objectName: "timeHeader"
                        text: "上次签到"
                        horizontalAlignment: Text.AlignHCenter
                        Layout.preferredWidth: root.timeWidth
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
                        radius: Palette.radiusField
                        color: Palette.none
                        border.width: 1
                        border.color: Palette.divider

                        HoverHandler {
                            id: rowHover
                            // Once left, the row keeps a light tint.
                            onHoveredChanged: signInRow.color = hovered ? Palette.rowHover : Palette.row
                        }

                        RowLayout {
                            anchors.fill: parent
                            anchors.leftMargin: root.rowMargin
                            anchors.rightMargin: root.rowMargin
                            spacing: root.columnSpacing
                            Item {
                                Layout.preferredWidth: root.rankWidth
                                Layout.fillHeight: true
                                Rectangle {
                                    objectName: "badge"
                                    anchors.verticalCenter: parent.verticalCenter
                                    width: 30
                                    height: 30
                                    radius: width / 2
                                    color: signInRow.index < 3 ? Palette.accent : Palette.card
                                    border.width: signInRow.index < 3 ? 0 : 1
                                    border.color: Palette.border
                                    Text {
                                        anchors.centerIn: parent
                                        text: String(signInRow.index + 1)
                                        textFormat: Text.PlainText
                                        font.pixelSize: Palette.fontBody
                                        font.weight: Font.Medium
                                        color: signInRow.index < 3 ? Palette.textOnAccent : Palette.textMain
                                    }
                                }
                            }
                            Text {
                                objectName: "nameText"
                                text: signInRow.model.name
                                textFormat: Text.PlainText
                                font.pixelSize: Palette.fontBody
                                font.weight: Font.Medium
                                color: Palette.textMain
                                elide: Text.ElideRight
                                Layout.fillWidth: true
                            }
                            Text {
                                objectName: "streakText"
                                text: signInRow.model.streak + "天"
                                textFormat: Text.PlainText
                                font.pixelSize: Palette.fontBody
                                font.weight: Font.Medium
                                color: Palette.accent
                                horizontalAlignment: Text.AlignHCenter
                                Layout.preferredWidth: root.streakWidth
                            }
                            LabelText {
                                objectName: "timeText"
                                text: Qt.formatDateTime(signInRow.model.timestamp,
                                                        root.isCompact ? "yy.MM.dd\nhh:mm" : "yy.MM.dd hh:mm")
                                horizontalAlignment: Text.AlignHCenter
                                Layout.preferredWidth: root.timeWidth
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
                    color: Palette.accent
                }
                Text {
                    anchors.top: parent.top
                    anchors.right: parent.right
                    anchors.topMargin: 8
                    anchors.rightMargin: 8
                    text: "🏆"
                    textFormat: Text.PlainText
                    font.pixelSize: Palette.fontXLarge
                    color: Palette.textOnAccent
                }
            }
        }
    }
}
