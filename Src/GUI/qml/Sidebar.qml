import QtQuick
import QtQuick.Controls
import "Palette.js" as Palette

// The main page's navigation column: one entry per page, the current one
// marked by a bar at its left edge. A click marks the entry and reports its
// id; the main page loads "<id>Page.qml".
Rectangle {
    id: root
    objectName: "root"

    // Id of the entry marked as current.
    property string currentPage: "DailyTopic"

    signal pageChanged(string page)

    // In order from the top. Some icons carry the emoji variation selector.
    readonly property var entries: [
        { page: "GiftDisplayConfig", icon: "✨", text: "礼物配置" },
        { page: "DailyTopic", icon: "💡", text: "每日话题" },
        { page: "Danmaku", icon: "💬", text: "实时弹幕" },
        { page: "DanmakuRecord", icon: "📽\uFE0F", text: "弹幕回放" },
        { page: "LoginInfo", icon: "👤", text: "登录管理" },
        { page: "TimedDanmaku", icon: "⏰\uFE0F", text: "定时弹幕" },
        { page: "Welcome", icon: "👋", text: "弹幕欢迎" },
        { page: "AiResponse", icon: "🤖", text: "AI回答" },
        { page: "DrawByLot", icon: "🎲", text: "互动抽签" },
        { page: "SignIn", icon: "✍\uFE0F", text: "签到相关" },
        { page: "Thanks", icon: "🙏", text: "感谢互动" },
        { page: "Gift", icon: "🎁", text: "礼物统计" },
        { page: "Blindbox", icon: "📦", text: "盲盒统计" },
        { page: "PK", icon: "⚔\uFE0F", text: "PK 相关" },
        { page: "Blacklist", icon: "🚫", text: "黑名单" },
        { page: "Settings", icon: "⚙\uFE0F", text: "设置" },
    ]

    width: 70
    color: Palette.card

    // The soft shadow, inset 2 px at the left so that it shows at the right.
    Rectangle {
        objectName: "shadow"
        z: -1
        x: 2
        width: parent.width
        height: parent.height
        color: Palette.cardShadow
        opacity: Palette.cardShadowOpacity
    }

    ScrollView {
        id: scroll
        objectName: "scroll"
        anchors.fill: parent
        anchors.topMargin: 20
        clip: true
        contentWidth: availableWidth
        ScrollBar.horizontal.policy: ScrollBar.AlwaysOff
        ScrollBar.vertical: ScrollBar {
            objectName: "scrollBar"
            parent: scroll
            x: scroll.width - width
            height: scroll.availableHeight
            width: 5
            policy: ScrollBar.AsNeeded
            interactive: true
        }

        Column {
            id: entryColumn
            objectName: "entryColumn"
            width: root.width
            spacing: 0

            Repeater {
                model: root.entries

                Item {
                    id: entry
                    objectName: "entry_" + modelData.page
                    readonly property bool current: root.currentPage === modelData.page
                    width: 70
                    height: 70

                    Rectangle {
                        objectName: "currentBar"
                        visible: entry.current
                        width: 3
                        height: parent.height
                        color: Palette.accent
                    }

                    Column {
                        anchors.centerIn: parent
                        spacing: 4

                        Text {
                            objectName: "icon"
                            anchors.horizontalCenter: parent.horizontalCenter
                            text: modelData.icon
                            textFormat: Text.PlainText
                            font.pixelSize: Palette.fontXLarge
                        }
                        Text {
                            objectName: "label"
                            anchors.horizontalCenter: parent.horizontalCenter
                            horizontalAlignment: Text.AlignHCenter
                            text: modelData.text
                            textFormat: Text.PlainText
                            font.pixelSize: Palette.fontSidebar
                            color: Palette.textMain
                        }
                    }

                    MouseArea {
                        objectName: "mouseArea"
                        anchors.fill: parent
                        onClicked: {
                            root.currentPage = modelData.page
                            root.pageChanged(modelData.page)
                        }
                    }
                }
            }
        }
    }
}
