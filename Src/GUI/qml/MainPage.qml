import QtQuick
import QtQuick.Controls
import QtQuick.Dialogs
import QtQuick.Layouts
import Tamrisk 1.0
import "Palette.js" as Palette
import "components"

// The page of a logged-in account: the sidebar, the connection bar (room id,
// connect button, connection and live state) and the page chosen in the
// sidebar. Below 600 px the sidebar moves into a drawer opened by a menu
// button. The page also watches the live state and ends the program when the
// room stays off the air. Until the account's settings are read (the settings
// store says so, SettingsManager.settingsRead) the page shows none of the
// built-in defaults as the streamer's: the pages that show settings wait in
// a card saying why, the room fields show only a room the account's row
// named and take no typing, and no room is connected to.
Rectangle {
    id: root
    objectName: "root"

    // Id of the sidebar entry shown first; the login page asks for "Danmaku".
    property string initialPage: "DailyTopic"

    readonly property bool isPortrait: width < height
    readonly property bool isCompact: width < 600
    readonly property bool isMedium: width >= 600 && width < 1024
    readonly property bool isWide: width >= 1024
    readonly property int sidebarWidth: isCompact ? 0 : 70

    // Ids below 2^53 survive JavaScript's numbers exactly.
    readonly property real largestRoomId: 9007199254740991

    readonly property color goodColor: Palette.good
    readonly property color badColor: Palette.bad

    // The sidebar's pages that show no settings: they are shown at once.
    // Every other page waits for the account's settings.
    readonly property var pagesWithoutSettings: ["DailyTopic", "DanmakuRecord", "LoginInfo", "Gift", "Blindbox",
        "Settings"]

    color: Palette.background

    // `detail` (optional): a line of its own below the message.
    function showError(message, detail) {
        feedbackDialog.text = message
        feedbackDialog.informativeText = detail || ""
        feedbackDialog.open()
    }

    // Whether the page file `file` ("<id>Page.qml") shows settings.
    function showsSettings(file) {
        return pagesWithoutSettings.indexOf(file.replace(/Page\.qml$/, "")) < 0
    }

    // Reads the robot's and the room's state and the stored room id into
    // both connection panels.
    function updateStatus() {
        const running = BilibiliApi.RobotIsRunning()
        // Connected only while the live server accepts the robot; a running
        // robot that is refused or waits to try again is still connecting.
        const linked = running && BilibiliApi.robotLinked
        const living = BilibiliApi.IsRoomLiving()
        // 0: no room of the streamer's known yet (the settings not read).
        const room = SettingsManager.GetRoomId()
        const roomId = room > 0 ? String(room) : ""
        // A robot that ended by itself says why (gave up reconnecting, …);
        // otherwise a platform not reached is said where the state is.
        const stopReason = running ? "" : BilibiliApi.robotStopReason
        const notice = BilibiliApi.accountNotice.length > 0 ? BilibiliApi.accountNotice
                                                            : SettingsManager.settingsNotice
        const idle = stopReason ? "未连接：" + stopReason : (notice.length > 0 ? notice : "未连接")
        const state = linked ? "已连接" : (running ? "正在连接…" : idle)

        connectButton.text = running ? "断开连接" : "连接房间"
        statusIndicator.text = state
        statusIndicator.color = linked ? goodColor : badColor
        statusLiveRoomStatus.text = running ? (living ? "已开播" : "未开播") : ""
        statusLiveRoomStatus.color = living ? goodColor : badColor
        roomIdInput.text = roomId

        compactConnectButton.text = running ? "断开" : "连接"
        compactStatusIndicator.text = state
        compactStatusIndicator.color = linked ? goodColor : badColor
        compactStatusDot.color = linked ? goodColor : badColor
        compactRoomIdInput.text = roomId
    }

    // The room id a field's text names: a whole number within 1 … 2^53 − 1,
    // else NaN (an empty text too).
    function roomIdOf(text) {
        const id = Number(text)
        return Number.isSafeInteger(id) && id >= 1 && id <= largestRoomId ? id : NaN
    }

    // A room id typed into `field`: stored when it is a different id, but
    // not chosen (only connecting chooses a room, so a number typed halfway
    // is never joined at the next start); a running robot belongs to the old
    // room and is stopped first, as its messages and reconnects read the
    // stored room. The user connects again with the button.
    function roomIdEdited(field) {
        if (!field.activeFocus)
            return
        const id = roomIdOf(field.text)
        if (isNaN(id) || id === Number(SettingsManager.GetRoomId()))
            return
        const running = BilibiliApi.RobotIsRunning()
        if (running)
            BilibiliApi.StopRobot()
        // As its decimal text: Qt rounds odd numbers from 2^52 on when a
        // JavaScript number becomes a 64-bit integer; the text arrives exact.
        SettingsManager.SetRoomId(String(id))
        if (running)
            updateStatus()
    }

    // Connecting chooses the room `field` shows, the default room included:
    // from then on the robot joins it at start-up when it is live. A field
    // that names no room (emptied, 0, too large) connects to nothing: the
    // stored room may be a number typed halfway.
    function toggleRobot(field, failureMessage) {
        if (!BilibiliApi.RobotIsRunning()) {
            // No room is chosen, nor joined, on settings not read: says why.
            if (!SettingsManager.settingsRead) {
                updateStatus()
                showError("无法连接房间：" + (BilibiliApi.accountNotice.length > 0 ? BilibiliApi.accountNotice
                                                                                 : SettingsManager.settingsNotice))
                return
            }
            const stored = String(SettingsManager.GetRoomId())
            if (field.text !== stored) {
                const id = roomIdOf(field.text)
                if (isNaN(id)) {
                    updateStatus()
                    showError("连接失败，请输入正确的房间号")
                    return
                }
                if (id !== Number(stored))
                    SettingsManager.SetRoomId(String(id))
            }
            SettingsManager.MarkRoomIdChosen()
            // While the account is set up no robot starts: the notice says why.
            if (!BilibiliApi.RunRobot())
                showError(BilibiliApi.accountNotice.length > 0 ? BilibiliApi.accountNotice : failureMessage)
        } else {
            BilibiliApi.StopRobot()
        }
        updateStatus()
    }

    // A sidebar choice: the chosen page is created anew, unless it is the
    // page already shown.
    function showPage(page) {
        const file = page + "Page.qml"
        if (contentLoader.shownFile === file)
            return
        contentLoader.shownFile = file
        contentLoader.source = file
    }

    // A settings document applied while the page is shown (the maker's copy
    // taking over provisional settings): the room fields and the shown page
    // read every value anew, so that no edit writes back the values before.
    Connections {
        target: SettingsManager
        function onSettingsReloaded() {
            root.updateStatus()
            contentLoader.source = ""
            contentLoader.source = contentLoader.shownFile
            root.tellTextsCut()
        }
        // The account's settings read, or waiting for another program.
        function onSettingsStateChanged() {
            root.updateStatus()
        }
        // A text typed into the shown page was too long to be saved.
        function onSettingTextRefused(message) {
            root.showError(message)
        }
    }

    Timer {
        id: timer
        objectName: "timer"
        interval: 60000
        repeat: true
        onTriggered: root.updateStatus()
    }

    // The robot also stops on its own (its live connection gave up or
    // closed): the states follow at once, not at the next tick.
    Connections {
        target: BilibiliApi
        function onRobotRunningChanged() {
            root.updateStatus()
        }
        function onRobotLinkedChanged() {
            root.updateStatus()
        }
        // A room reply arrived: IsRoomLiving answers from it now.
        function onRoomLivingChanged() {
            root.updateStatus()
        }
        function onAccountNoticeChanged() {
            root.updateStatus()
        }
    }

    // The live-state watch: a room found off the air gets one more half hour.
    Timer {
        id: checkLiveStatusTimer
        objectName: "checkLiveStatusTimer"
        interval: 1800000
        repeat: true
        onTriggered: {
            if (!BilibiliApi.IsRoomLiving()) {
                console.log("检测到直播间已关闭，将在半小时后断开连接")
                quitTimer.start()
                checkLiveStatusTimer.stop()
            }
        }
    }

    Timer {
        id: quitTimer
        objectName: "quitTimer"
        interval: 1800000
        repeat: false
        onTriggered: {
            if (BilibiliApi.IsRoomLiving()) {
                console.log("直播间已恢复直播，继续监控")
                checkLiveStatusTimer.start()
            } else {
                console.log("半小时等待结束，断开连接")
                Qt.quit()
            }
        }
    }

    // The field look of every page.
    component RoomIdField: TextField {
        id: field
        validator: RegularExpressionValidator {
            regularExpression: /[0-9]{0,16}/
        }
        inputMethodHints: Qt.ImhDigitsOnly
        selectByMouse: true
        color: Palette.textMain
        leftPadding: 8
        rightPadding: 8
        topPadding: 4
        bottomPadding: 4
        background: Rectangle {
            implicitHeight: 30
            color: Palette.field
            radius: Palette.radiusField
            border.width: 1
            border.color: field.activeFocus ? Palette.accent : Palette.border
        }
    }

    // The connect button: the window's button, as low as the bar's fields.
    component BarButton: AccentButton {
        padding: 6
        leftPadding: 12
        rightPadding: 12
        background.implicitHeight: 30
    }

    RowLayout {
        anchors.fill: parent
        spacing: 0

        Sidebar {
            id: sidebar
            objectName: "sidebar"
            visible: !root.isCompact
            currentPage: root.initialPage
            Layout.preferredWidth: root.sidebarWidth
            Layout.fillHeight: true
            onPageChanged: (page) => root.showPage(page)
        }

        ColumnLayout {
            id: contentColumn
            objectName: "contentColumn"
            Layout.fillWidth: true
            Layout.fillHeight: true
            spacing: 0

            Rectangle {
                id: status
                objectName: "status"
                Layout.fillWidth: true
                Layout.preferredHeight: root.isCompact ? 110 : 50
                color: Palette.background
                border.width: 2
                border.color: Palette.frame
                radius: 12

                RowLayout {
                    id: widePanel
                    objectName: "widePanel"
                    visible: !root.isCompact
                    anchors.centerIn: parent
                    width: Math.min(implicitWidth, parent.width - 20)
                    spacing: 8

                    LabelText {
                        text: "直播间房间号"
                    }
                    RowLayout {
                        spacing: 10
                        Layout.fillWidth: true
                        RoomIdField {
                            id: roomIdInput
                            objectName: "roomIdInput"
                            readOnly: !SettingsManager.settingsRead
                            Layout.fillWidth: true
                            Layout.minimumWidth: 80
                            Layout.preferredWidth: 180
                            Layout.maximumWidth: 180
                            placeholderText: "请输入直播间房间号..."
                            font.pixelSize: Palette.fontBody
                            onTextChanged: root.roomIdEdited(roomIdInput)
                        }
                        BarButton {
                            id: connectButton
                            objectName: "connectButton"
                            onClicked: root.toggleRobot(roomIdInput, "连接失败，请输入正确的房间号")
                        }
                    }
                    LabelText {
                        text: "连接状态："
                    }
                    Text {
                        id: statusIndicator
                        objectName: "statusIndicator"
                        textFormat: Text.PlainText
                        elide: Text.ElideRight
                        font.pixelSize: Palette.fontBody
                        font.weight: Font.Medium
                    }
                    LabelText {
                        text: "直播间状态："
                    }
                    Text {
                        id: statusLiveRoomStatus
                        objectName: "statusLiveRoomStatus"
                        textFormat: Text.PlainText
                        font.pixelSize: Palette.fontBody
                        font.weight: Font.Medium
                    }
                }

                // Compact: clear of the menu button in the bar's top left.
                Column {
                    id: compactPanel
                    objectName: "compactPanel"
                    visible: root.isCompact
                    anchors.left: parent.left
                    anchors.right: parent.right
                    anchors.top: parent.top
                    anchors.leftMargin: 10
                    anchors.rightMargin: 10
                    anchors.topMargin: 50
                    spacing: 5

                    Row {
                        spacing: 6
                        Rectangle {
                            id: compactStatusDot
                            objectName: "compactStatusDot"
                            anchors.verticalCenter: parent.verticalCenter
                            width: 8
                            height: 8
                            radius: 4
                        }
                        Text {
                            id: compactStatusIndicator
                            objectName: "compactStatusIndicator"
                            width: Math.min(implicitWidth, compactPanel.width - 14)
                            textFormat: Text.PlainText
                            elide: Text.ElideRight
                            font.pixelSize: Palette.fontSmall
                            font.weight: Font.Medium
                        }
                    }
                    RowLayout {
                        width: parent.width
                        spacing: 8
                        LabelText {
                            text: "房间号"
                            font.pixelSize: Palette.fontSmall
                        }
                        RoomIdField {
                            id: compactRoomIdInput
                            objectName: "compactRoomIdInput"
                            readOnly: !SettingsManager.settingsRead
                            Layout.fillWidth: true
                            placeholderText: "直播间号..."
                            font.pixelSize: Palette.fontSmall
                            onTextChanged: root.roomIdEdited(compactRoomIdInput)
                        }
                        BarButton {
                            id: compactConnectButton
                            objectName: "compactConnectButton"
                            font.pixelSize: Palette.fontSmall
                            onClicked: root.toggleRobot(compactRoomIdInput, "连接失败，请使用主播帐号或者设置正确的授权码连接直播间")
                        }
                    }
                }
            }

            Loader {
                id: contentLoader
                objectName: "contentLoader"
                // File of the page shown, as the sidebar named it.
                property string shownFile: root.initialPage + "Page.qml"
                Layout.fillWidth: true
                Layout.fillHeight: true
                Layout.margins: root.isCompact ? 10 : 20
                // A page that shows settings is made only once they are read.
                active: SettingsManager.settingsRead || !root.showsSettings(shownFile)
                visible: active
                source: shownFile
            }

            // In place of such a page meanwhile: why it waits.
            Card {
                id: settingsWait
                objectName: "settingsWait"
                visible: !contentLoader.active
                Layout.fillWidth: true
                Layout.preferredHeight: 120
                Layout.alignment: Qt.AlignTop
                Layout.margins: root.isCompact ? 10 : 20

                Text {
                    id: settingsWaitText
                    objectName: "settingsWaitText"
                    anchors.fill: parent
                    anchors.margins: 20
                    // Why on a line of its own, so that a narrow card breaks no word.
                    text: SettingsManager.settingsNotice.replace("（", "\n（")
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    horizontalAlignment: Text.AlignHCenter
                    verticalAlignment: Text.AlignVCenter
                    font.pixelSize: Palette.fontBody
                    color: Palette.textLabel
                }
            }
            // Keeps the card at the top while it stands alone.
            Item {
                visible: settingsWait.visible
                Layout.fillHeight: true
            }
        }
    }

    Button {
        id: menuButton
        objectName: "menuButton"
        visible: root.isCompact
        x: 10
        y: 10
        z: 10
        width: 40
        height: 40
        padding: 0
        topInset: 0
        bottomInset: 0
        contentItem: Text {
            text: "☰"
            textFormat: Text.PlainText
            font.pixelSize: Palette.fontXLarge
            color: Palette.textOnAccent
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
        }
        background: Rectangle {
            radius: Palette.radiusCard
            color: menuButton.pressed ? Palette.accentPressed : Palette.accent
        }
        onClicked: drawer.open()
    }

    Drawer {
        id: drawer
        objectName: "drawer"
        width: 70
        height: root.height
        edge: Qt.LeftEdge
        modal: true
        interactive: root.isCompact
        padding: 0

        Sidebar {
            id: drawerSidebar
            objectName: "drawerSidebar"
            anchors.fill: parent
            currentPage: root.initialPage
            onPageChanged: (page) => {
                root.showPage(page)
                if (root.isCompact)
                    drawer.close()
            }
        }
    }

    onIsCompactChanged: {
        if (!isCompact)
            drawer.close()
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

    // Settings read with texts cut to their bound: said once, after what the
    // open dialog already says (its line below the sentence kept).
    function tellTextsCut() {
        const cut = SettingsManager.TakeTextsCutNotice()
        if (cut.length === 0)
            return
        if (feedbackDialog.visible)
            showError(feedbackDialog.text + "\n\n" + cut, feedbackDialog.informativeText)
        else
            showError(cut)
    }

    Component.onCompleted: {
        updateStatus()
        timer.start()
        checkLiveStatusTimer.start()
        forceActiveFocus()
        // A run without its log file logs to the console alone: said once,
        // the system's reason below the sentence.
        const logNotice = SettingsManager.TakeLogFileNotice()
        if (logNotice.text)
            showError(logNotice.text, logNotice.reason)
        tellTextsCut()
    }
}
