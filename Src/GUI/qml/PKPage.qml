import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Qt5Compat.GraphicalEffects
import "components"
import Tamrisk 1.0
import "Palette.js" as Palette

// The PK settings (announce the opponent, greet visitors from the opponent's
// room) and the opponent of the latest PK battle with its room's audience
// ranking. Read when the page opens and again on every OppositeUserChanged
// while the page exists; the subscription is made once the page is complete
// and removed when it is destroyed, so closed pages leave no handler behind.
ScrollView {
    id: root
    objectName: "root"

    readonly property bool isCompact: width < 600
    readonly property int titleSize: isCompact ? Palette.fontXLarge : Palette.fontTitle

    // The handler given to the opponent's signal, kept so that the very same
    // function is disconnected again.
    property var opponentChangedHandler: null

    contentWidth: availableWidth

    function readFigures() {
        return [
            { value: PkOppositeHomepage.GetOppositeUserFanCount(), label: "粉丝" },
            { value: PkOppositeHomepage.GetOppositeUserCaptainCount(), label: "舰长" },
            { value: PkOppositeHomepage.GetOppositeAnchorAudiencesCount(), label: "在线" },
        ]
    }

    function readTiles() {
        return [
            { icon: "🚢", value: PkOppositeHomepage.GetOppositeUserCaptainOnline(), label: "舰长在线" },
            { icon: "💎", value: PkOppositeHomepage.GetOppositeUserAdmiralOnline(), label: "提督以上" },
            { icon: "⚡", value: PkOppositeHomepage.GetTotalRankcount(), label: "高能榜总贡献" },
        ]
    }

    // Shows the opponent that PkOppositeHomepage holds now; each step skips
    // an element that no longer exists.
    function refresh() {
        if (avatarImage)
            avatarImage.source = PkOppositeHomepage.GetOppositeUserFaceUrl()
        if (oppositeUserNameText)
            oppositeUserNameText.text = PkOppositeHomepage.GetOppositeUserName()
        if (oppositeUserUidText)
            oppositeUserUidText.text = "ID: " + PkOppositeHomepage.GetOppositeUserUid()
        if (statsRepeater)
            statsRepeater.model = readFigures()
        if (baseStatsRepeater)
            baseStatsRepeater.model = readTiles()
        if (audiencesRankListView)
            audiencesRankListView.model = PkOppositeHomepage.GetOppositeAnchorAudiencesRank()
    }

    Component.onCompleted: {
        opponentChangedHandler = function() { root.refresh() }
        PkOppositeHomepage.OppositeUserChanged.connect(opponentChangedHandler)
    }
    Component.onDestruction: {
        if (opponentChangedHandler !== null) {
            PkOppositeHomepage.OppositeUserChanged.disconnect(opponentChangedHandler)
            opponentChangedHandler = null
        }
    }

    component SettingLabel: LabelText {
        Layout.fillWidth: true
        wrapMode: Text.Wrap
        maximumLineCount: 2
        elide: Text.ElideRight
        color: Palette.textMain
    }

    ColumnLayout {
        id: content
        objectName: "content"
        width: root.width
        spacing: root.isCompact ? 12 : 20

        Text {
            id: pageTitle
            objectName: "pageTitle"
            Layout.alignment: Qt.AlignHCenter
            Layout.topMargin: root.isCompact ? 12 : 20
            text: "PK对手信息"
            textFormat: Text.PlainText
            font.pixelSize: root.titleSize
            font.weight: Font.Medium
            color: Palette.textMain
        }

        Card {
            id: settingsCard
            objectName: "settingsCard"
            Layout.fillWidth: true
            Layout.leftMargin: root.isCompact ? 12 : 20
            Layout.rightMargin: root.isCompact ? 12 : 20
            Layout.preferredHeight: Math.max(100, settingsColumn.implicitHeight + 2 * settingsColumn.anchors.margins)
            shadow: false

            ColumnLayout {
                id: settingsColumn
                objectName: "settingsColumn"
                anchors.fill: parent
                anchors.margins: root.isCompact ? 15 : 25
                spacing: root.isCompact ? 12 : 20

                RowLayout {
                    Layout.fillWidth: true
                    spacing: 10
                    ToggleSwitch {
                        id: enablePKOpponentInfoToggle
                        objectName: "enablePKOpponentInfoToggle"
                        checked: SettingsManager.CanPKNotice()
                        onCheckedChanged: SettingsManager.SetCanPKNotice(checked)
                    }
                    SettingLabel { text: "启用 PK 输出对手信息" }
                }
                RowLayout {
                    Layout.fillWidth: true
                    spacing: 10
                    ToggleSwitch {
                        id: enablePKVisitorMessageToggle
                        objectName: "enablePKVisitorMessageToggle"
                        checked: SettingsManager.CanComeAroundNotice()
                        onCheckedChanged: SettingsManager.SetCanComeAroundNotice(checked)
                    }
                    SettingLabel { text: "启用 PK 对方用户串门识别" }
                }
            }
        }

        Card {
            id: opponentCard
            objectName: "opponentCard"
            Layout.fillWidth: true
            Layout.leftMargin: root.isCompact ? 12 : 20
            Layout.rightMargin: root.isCompact ? 12 : 20
            Layout.bottomMargin: root.isCompact ? 12 : 20
            Layout.preferredHeight: Math.max(800, opponentColumn.implicitHeight + 2 * opponentColumn.anchors.margins)

            ColumnLayout {
                id: opponentColumn
                objectName: "opponentColumn"
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.top: parent.top
                anchors.margins: root.isCompact ? 15 : 25
                spacing: 10

                RowLayout {
                    id: headerRow
                    objectName: "headerRow"
                    Layout.fillWidth: true
                    spacing: root.isCompact ? 12 : 20

                    Item {
                        id: avatar
                        objectName: "avatar"
                        Layout.preferredWidth: 80
                        Layout.preferredHeight: 80
                        Layout.alignment: Qt.AlignTop

                        Image {
                            id: avatarImage
                            objectName: "avatarImage"
                            anchors.fill: parent
                            source: PkOppositeHomepage.GetOppositeUserFaceUrl()
                            fillMode: Image.PreserveAspectCrop
                            asynchronous: true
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
                    }

                    ColumnLayout {
                        id: opponentText
                        Layout.fillWidth: true
                        Layout.alignment: Qt.AlignTop
                        spacing: 8

                        Text {
                            id: oppositeUserNameText
                            objectName: "oppositeUserNameText"
                            Layout.fillWidth: true
                            text: PkOppositeHomepage.GetOppositeUserName()
                            textFormat: Text.PlainText
                            elide: Text.ElideRight
                            maximumLineCount: 1
                            font.pixelSize: Palette.fontXLarge
                            font.weight: Font.Medium
                            color: Palette.textMain
                        }

                        Rectangle {
                            id: uidTag
                            objectName: "uidTag"
                            implicitWidth: oppositeUserUidText.implicitWidth + 16
                            implicitHeight: 24
                            radius: Palette.radiusSmall
                            color: Palette.card
                            LabelText {
                                id: oppositeUserUidText
                                objectName: "oppositeUserUidText"
                                anchors.left: parent.left
                                anchors.top: parent.top
                                text: "ID: " + PkOppositeHomepage.GetOppositeUserUid()
                                font.pixelSize: Palette.fontSmall
                            }
                        }

                        RowLayout {
                            id: figuresRow
                            objectName: "figuresRow"
                            spacing: root.isCompact ? 12 : 20
                            Repeater {
                                id: statsRepeater
                                objectName: "statsRepeater"
                                model: root.readFigures()
                                delegate: Column {
                                    required property var modelData
                                    spacing: 2
                                    Text {
                                        objectName: "figureValue"
                                        anchors.horizontalCenter: parent.horizontalCenter
                                        text: String(modelData.value)
                                        textFormat: Text.PlainText
                                        font.pixelSize: Palette.fontHeading
                                        font.weight: Font.Medium
                                        color: Palette.accent
                                    }
                                    LabelText {
                                        objectName: "figureLabel"
                                        anchors.horizontalCenter: parent.horizontalCenter
                                        text: modelData.label
                                        font.pixelSize: Palette.fontSmall
                                    }
                                }
                            }
                        }
                    }
                }

                Rectangle {
                    Layout.fillWidth: true
                    implicitHeight: 1
                    color: Palette.divider
                }

                ColumnLayout {
                    id: roomFigures
                    objectName: "roomFigures"
                    Layout.fillWidth: true
                    spacing: 15

                    CardHeader {
                        icon: "📊"
                        title: "对手直播间数据"
                    }

                    GridLayout {
                        id: tilesGrid
                        objectName: "tilesGrid"
                        Layout.fillWidth: true
                        columns: 4
                        columnSpacing: 15
                        rowSpacing: 15

                        Repeater {
                            id: baseStatsRepeater
                            objectName: "baseStatsRepeater"
                            model: root.readTiles()
                            delegate: Card {
                                required property var modelData
                                Layout.fillWidth: true
                                Layout.preferredWidth: 100
                                Layout.preferredHeight: 100
                                shadow: false
                                Column {
                                    anchors.centerIn: parent
                                    width: parent.width
                                    spacing: 8
                                    Text {
                                        anchors.horizontalCenter: parent.horizontalCenter
                                        text: modelData.icon
                                        textFormat: Text.PlainText
                                        font.pixelSize: root.titleSize
                                        color: Palette.accent
                                    }
                                    Text {
                                        objectName: "tileValue"
                                        anchors.horizontalCenter: parent.horizontalCenter
                                        text: String(modelData.value)
                                        textFormat: Text.PlainText
                                        font.pixelSize: Palette.fontXLarge
                                        font.weight: Font.Medium
                                        color: Palette.accent
                                    }
                                    LabelText {
                                        objectName: "tileLabel"
                                        width: parent.width
                                        horizontalAlignment: Text.AlignHCenter
                                        elide: Text.ElideRight
                                        text: modelData.label
                                        font.pixelSize: Palette.fontSmall
                                    }
                                }
                            }
                        }
                    }
                }

                Rectangle {
                    Layout.fillWidth: true
                    implicitHeight: 1
                    color: Palette.divider
                }

                ColumnLayout {
                    id: ranking
                    objectName: "ranking"
                    Layout.fillWidth: true
                    spacing: 5

                    CardHeader {
                        icon: "👑"
                        title: "对面高能榜"
                    }

                    ListView {
                        id: audiencesRankListView
                        objectName: "audiencesRankListView"
                        Layout.fillWidth: true
                        Layout.preferredHeight: 350
                        clip: true
                        spacing: 5
                        boundsBehavior: Flickable.StopAtBounds
                        model: PkOppositeHomepage.GetOppositeAnchorAudiencesRank()

                        delegate: Rectangle {
                            id: rankRow
                            objectName: "rankRow"
                            required property int index
                            required property string uname
                            required property var level
                            required property string guardLevel
                            required property var contribution

                            width: ListView.view.width
                            height: 60
                            radius: Palette.radiusField
                            border.width: 1
                            border.color: Palette.divider
                            color: rowHover.containsMouse ? Palette.panel : Palette.none

                            MouseArea {
                                id: rowHover
                                anchors.fill: parent
                                hoverEnabled: true
                                acceptedButtons: Qt.NoButton
                            }

                            RowLayout {
                                anchors.fill: parent
                                anchors.margins: 10
                                spacing: 10

                                Rectangle {
                                    id: rankBadge
                                    objectName: "rankBadge"
                                    Layout.preferredWidth: 30
                                    Layout.preferredHeight: 30
                                    radius: 15
                                    color: rankRow.index < 3 ? Palette.accent : Palette.divider
                                    Text {
                                        objectName: "rankText"
                                        anchors.centerIn: parent
                                        text: String(rankRow.index + 1)
                                        textFormat: Text.PlainText
                                        font.pixelSize: Palette.fontBody
                                        font.weight: Font.Medium
                                        color: rankRow.index < 3 ? Palette.textOnAccent : Palette.textMain
                                    }
                                }

                                Column {
                                    Layout.preferredWidth: root.isCompact ? 80 : 140
                                    Layout.maximumWidth: root.isCompact ? 80 : 140
                                    spacing: 2
                                    Text {
                                        objectName: "unameText"
                                        width: parent.width
                                        text: rankRow.uname
                                        textFormat: Text.PlainText
                                        elide: Text.ElideRight
                                        maximumLineCount: 1
                                        font.pixelSize: Palette.fontBody
                                        font.weight: Font.Medium
                                        color: Palette.textMain
                                    }
                                    LabelText {
                                        objectName: "levelText"
                                        text: "Lv." + rankRow.level
                                        font.pixelSize: Palette.fontSmall
                                    }
                                }

                                Text {
                                    objectName: "guardLevelText"
                                    // 100 px, narrower only where the row has no room
                                    Layout.fillWidth: true
                                    Layout.preferredWidth: 100
                                    Layout.maximumWidth: 100
                                    Layout.minimumWidth: 0
                                    horizontalAlignment: Text.AlignRight
                                    elide: Text.ElideLeft
                                    text: rankRow.guardLevel
                                    textFormat: Text.PlainText
                                    font.pixelSize: Palette.fontBody
                                    font.weight: Font.Medium
                                    color: Palette.textLabel
                                }

                                Text {
                                    objectName: "contributionText"
                                    // 100 px, narrower only where the row has no room
                                    Layout.fillWidth: true
                                    Layout.preferredWidth: 100
                                    Layout.maximumWidth: 100
                                    Layout.minimumWidth: 0
                                    horizontalAlignment: Text.AlignRight
                                    elide: Text.ElideLeft
                                    text: String(rankRow.contribution)
                                    textFormat: Text.PlainText
                                    font.pixelSize: Palette.fontBody
                                    font.weight: Font.Medium
                                    color: Palette.accent
                                }

                                Item { Layout.fillWidth: true; Layout.preferredWidth: 0 }
                            }
                        }
                    }
                }
            }
        }
    }
}
