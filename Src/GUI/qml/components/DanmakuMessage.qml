import QtQuick
import "../Palette.js" as Palette

// One danmaku row of the live and the record lists: the sender's name in the
// colour of the sender's kind, a badge for guards, the text and the time.
// Names and texts come from viewers and are shown as plain text.
Rectangle {
    id: root
    objectName: "root"

    property string userName: ""
    property string messageText: ""
    property string messageTime: ""
    // 0 a normal viewer; above 0 a guard (its level); below 0 a third style.
    property int messageType: 0
    property bool isCompact: width < 600

    // Colour of the border, the left bar and the name.
    readonly property color typeColor: messageType > 0 ? Palette.gold : (messageType === 0 ? Palette.violet : Palette.accent)

    width: parent ? parent.width : 0
    height: lines.height + (isCompact ? 20 : 24)
    radius: Palette.radiusField
    color: hover.hovered ? Palette.rowHover : Palette.row
    border.width: 1
    border.color: typeColor

    Behavior on color {
        ColorAnimation { duration: 150 }
    }

    HoverHandler {
        id: hover
        objectName: "hover"
    }

    Rectangle {
        id: typeBar
        objectName: "typeBar"
        width: 3
        height: root.height
        color: root.typeColor
    }

    Column {
        id: lines
        objectName: "lines"
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.leftMargin: root.isCompact ? 15 : 20
        anchors.rightMargin: root.isCompact ? 8 : 12
        anchors.topMargin: root.isCompact ? 8 : 12
        spacing: root.isCompact ? 4 : 6

        Row {
            id: nameLine
            objectName: "nameLine"
            spacing: 8

            Text {
                id: nameText
                objectName: "nameText"
                anchors.verticalCenter: parent.verticalCenter
                text: root.userName
                textFormat: Text.PlainText
                font.pixelSize: root.isCompact ? Palette.fontSmall : Palette.fontBody
                font.weight: Font.Medium
                color: root.typeColor
            }

            Rectangle {
                id: badge
                objectName: "badge"
                visible: root.messageType !== 0
                width: badgeText.implicitWidth + 12
                height: 20
                radius: Palette.radiusSmall
                color: root.messageType > 0 ? Palette.goldLight : Palette.violetLight

                Text {
                    id: badgeText
                    objectName: "badgeText"
                    anchors.centerIn: parent
                    text: root.messageType > 0 ? "舰长" : ""
                    textFormat: Text.PlainText
                    font.pixelSize: Palette.fontTiny
                    color: root.messageType > 0 ? Palette.gold : Palette.violet
                }
            }
        }

        Text {
            id: messageLabel
            objectName: "messageLabel"
            width: lines.width
            text: root.messageText
            textFormat: Text.PlainText
            font.pixelSize: root.isCompact ? Palette.fontSmall : Palette.fontNote
            color: Palette.textLabel
            wrapMode: Text.WrapAtWordBoundaryOrAnywhere
            maximumLineCount: root.isCompact ? 3 : 1000000
            elide: root.isCompact ? Text.ElideRight : Text.ElideNone
        }

        Text {
            id: timeText
            objectName: "timeText"
            width: lines.width
            horizontalAlignment: Text.AlignRight
            text: root.messageTime
            textFormat: Text.PlainText
            font.pixelSize: root.isCompact ? Palette.fontTiny : Palette.fontCaption
            color: Palette.textWeak
        }
    }
}
