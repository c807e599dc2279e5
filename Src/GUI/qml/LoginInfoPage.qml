import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Qt5Compat.GraphicalEffects
import Tamrisk 1.0
import "Palette.js" as Palette
import "components"

// The robot account that is logged in, read once when the page is created,
// and "切换账号", which returns the window to the login page and stops the
// robot. The stored login cookie stays until a new login replaces it.
ScrollView {
    id: root
    objectName: "root"

    readonly property bool isCompact: width < 600
    readonly property int titleSize: isCompact ? 18 : 22
    readonly property int cardTitleSize: isCompact ? 15 : 16

    // The account as it stood when the page was opened.
    readonly property url robotFace: SettingsManager.GetRobotFace()
    readonly property string robotName: SettingsManager.GetRobotUname()
    readonly property bool loggedIn: SettingsManager.IsLogined()
    readonly property string robotUid: SettingsManager.GetRobotUID()  // decimal text

    contentWidth: availableWidth

    // The main page goes first (with this page and its timers), then the
    // robot stops; the handler runs to its end although its page is being
    // replaced, since the old page is destroyed only after it returns.
    function switchAccount() {
        mainLoader.source = Qt.resolvedUrl("LoginPage.qml")  // beside this page
        BilibiliApi.StopRobot()
    }

    component Badge: Rectangle {
        default property alias content: badgeRow.data
        implicitWidth: badgeRow.implicitWidth + 14
        implicitHeight: 22
        radius: 11
        Row {
            id: badgeRow
            anchors.centerIn: parent
            spacing: 4
        }
    }

    component SwitchButton: Button {
        id: button
        text: "🚪 切换账号"
        font.pixelSize: Palette.fontNote
        font.weight: Font.Medium
        hoverEnabled: true
        property bool hoverTint: false
        topInset: 0
        bottomInset: 0
        leftInset: 0
        rightInset: 0
        contentItem: Text {
            text: button.text
            textFormat: Text.PlainText
            font: button.font
            color: Palette.bad
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
        }
        background: Rectangle {
            radius: Palette.radiusField
            border.width: 1
            border.color: Palette.bad
            color: button.pressed ? Palette.badLight
                                  : (button.hoverTint && button.hovered ? Palette.badHover : Palette.none)
        }
        onClicked: root.switchAccount()
    }

    ColumnLayout {
        id: content
        objectName: "content"
        width: root.width
        spacing: root.isCompact ? 10 : 16

        Text {
            id: pageTitle
            objectName: "pageTitle"
            Layout.alignment: Qt.AlignHCenter
            Layout.topMargin: root.isCompact ? 12 : 20
            text: "账号登录信息"
            textFormat: Text.PlainText
            font.pixelSize: root.titleSize
            font.weight: Font.Medium
            color: Palette.textMain
        }

        Card {
            id: accountCard
            objectName: "accountCard"
            Layout.fillWidth: true
            Layout.leftMargin: root.isCompact ? 12 : 20
            Layout.rightMargin: root.isCompact ? 12 : 20
            Layout.bottomMargin: root.isCompact ? 12 : 20
            implicitHeight: cardContent.implicitHeight + (root.isCompact ? 28 : 36)

            // Decoration on the top right corner, cut by the card.
            Item {
                anchors.fill: parent
                clip: true
                Rectangle {
                    id: decoration
                    objectName: "decoration"
                    width: 80
                    height: 80
                    radius: 40
                    x: parent.width - 60
                    y: -20
                    color: Palette.accentVeil
                    opacity: 0.08
                }
            }

            ColumnLayout {
                id: cardContent
                objectName: "cardContent"
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.top: parent.top
                anchors.margins: root.isCompact ? 14 : 18
                spacing: root.isCompact ? 10 : 14

                CardHeader {
                    icon: "👤"
                    title: "账号信息"
                    size: root.cardTitleSize
                }

                Rectangle {
                    Layout.fillWidth: true
                    implicitHeight: 1
                    color: Palette.divider
                }

                RowLayout {
                    id: accountRow
                    objectName: "accountRow"
                    Layout.fillWidth: true
                    spacing: root.isCompact ? 12 : 16

                    Item {
                        id: avatar
                        objectName: "avatar"
                        readonly property int side: root.isCompact ? 52 : 60
                        Layout.preferredWidth: side
                        Layout.preferredHeight: side
                        Layout.alignment: Qt.AlignVCenter

                        Rectangle {
                            id: avatarPlaceholder
                            objectName: "avatarPlaceholder"
                            anchors.fill: parent
                            radius: width / 2
                            color: Palette.divider
                            visible: avatarImage.status !== Image.Ready
                            Text {
                                anchors.centerIn: parent
                                text: "👤"
                                textFormat: Text.PlainText
                                font.pixelSize: Math.max(1, Math.round(parent.width * 0.45))
                            }
                        }

                        Image {
                            id: avatarImage
                            objectName: "avatarImage"
                            anchors.fill: parent
                            source: root.robotFace
                            fillMode: Image.PreserveAspectCrop
                            asynchronous: true
                            cache: true
                            visible: false
                        }

                        Rectangle {
                            id: avatarMaskShape
                            anchors.fill: parent
                            radius: width / 2
                            visible: false
                        }

                        OpacityMask {
                            id: avatarMask
                            objectName: "avatarMask"
                            anchors.fill: parent
                            source: avatarImage
                            maskSource: avatarMaskShape
                            visible: avatarImage.status === Image.Ready
                        }

                        Rectangle {
                            id: avatarOutline
                            objectName: "avatarOutline"
                            anchors.fill: parent
                            radius: width / 2
                            color: Palette.none
                            border.width: 1.5
                            border.color: Palette.accent
                        }
                    }

                    ColumnLayout {
                        id: textBlock
                        objectName: "textBlock"
                        Layout.fillWidth: true
                        spacing: 4

                        RowLayout {
                            id: nameRow
                            objectName: "nameRow"
                            spacing: 8

                            Text {
                                id: nameText
                                objectName: "nameText"
                                Layout.maximumWidth: root.isCompact ? 140 : 300
                                text: root.robotName !== "" ? root.robotName : "未登录"
                                textFormat: Text.PlainText
                                elide: Text.ElideRight
                                maximumLineCount: 1
                                font.pixelSize: root.isCompact ? 15 : 17
                                font.weight: Font.Medium
                                color: Palette.textMain
                            }

                            Badge {
                                id: loginBadge
                                objectName: "loginBadge"
                                color: root.loggedIn ? Palette.goodLight : Palette.badLight
                                Rectangle {
                                    objectName: "statusDot"
                                    width: 6
                                    height: 6
                                    radius: 3
                                    anchors.verticalCenter: parent.verticalCenter
                                    color: root.loggedIn ? Palette.good : Palette.bad
                                }
                                Text {
                                    id: statusText
                                    objectName: "statusText"
                                    text: root.loggedIn ? "已登录" : "未登录"
                                    textFormat: Text.PlainText
                                    font.pixelSize: Palette.fontCaption
                                    font.weight: Font.Medium
                                    color: root.loggedIn ? Palette.good : Palette.bad
                                }
                            }

                            Badge {
                                id: memberBadge
                                objectName: "memberBadge"
                                color: Palette.goldLight
                                visible: !(root.isCompact && root.width <= 420)
                                Text {
                                    text: "👑"
                                    textFormat: Text.PlainText
                                    font.pixelSize: Palette.fontCaption
                                }
                                Text {
                                    id: levelText
                                    objectName: "levelText"
                                    text: "高级会员"
                                    textFormat: Text.PlainText
                                    font.pixelSize: Palette.fontCaption
                                    font.weight: Font.Medium
                                    color: Palette.gold
                                }
                            }
                        }

                        Text {
                            id: uidText
                            objectName: "uidText"
                            text: "UID: " + root.robotUid
                            textFormat: Text.PlainText
                            font.pixelSize: root.isCompact ? Palette.fontSmall : Palette.fontNote
                            color: Palette.textMuted
                        }
                    }

                    // Keeps the wide button at the row's end.
                    Item {
                        Layout.fillWidth: true
                        visible: !root.isCompact
                    }

                    SwitchButton {
                        id: wideSwitchButton
                        objectName: "wideSwitchButton"
                        visible: !root.isCompact
                        hoverTint: true
                        Layout.preferredWidth: 105
                        Layout.preferredHeight: 34
                        Layout.alignment: Qt.AlignVCenter
                    }
                }

                SwitchButton {
                    id: compactSwitchButton
                    objectName: "compactSwitchButton"
                    visible: root.isCompact
                    Layout.fillWidth: true
                    Layout.preferredHeight: 36
                }
            }
        }
    }
}
