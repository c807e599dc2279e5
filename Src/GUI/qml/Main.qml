import QtQuick
import QtQuick.Controls
import QtQuick.Window
import Tamrisk 1.0
import "Palette.js" as Palette

// The main window: holds the login page or the main page in mainLoader.
// Pages below the loader see `window` and `mainLoader` and move between the
// two pages by setting mainLoader's source themselves. Closed while settings
// changes are not in the history file (another program holds it), it says
// so first: the user quits anyway, or stays (取消); left asking, it closes
// by itself once they are written.
ApplicationWindow {
    id: window
    objectName: "window"

    width: 1200
    height: 800
    minimumWidth: 360
    minimumHeight: 640
    visible: true
    title: "Velmora机器人"
    color: Palette.background

    // Size classes of the window; pages decide their compact layout from
    // their own width.
    readonly property bool isPortrait: width < height
    readonly property bool isCompact: width < 600
    readonly property bool isMedium: width >= 600 && width < 1024
    readonly property bool isWide: width >= 1024

    // The user chose to quit with the changes unstored: the next close goes through.
    property bool quitConfirmed: false
    // A close held for changes not yet stored: once they are, the window closes.
    property bool closeWanted: false

    // Only the user's closes come here: the program's own quits end the
    // event loop without asking the window.
    onClosing: (close) => {
        if (quitConfirmed)
            return
        const notice = SettingsManager.UnstoredEditsNotice()
        if (notice.length === 0)
            return
        close.accepted = false
        closeWanted = true
        unstoredEditsText.text = notice
        unstoredEditsDialog.open()
    }

    Connections {
        target: SettingsManager
        // A settings row written (the other program let go of the file),
        // or refused by the file: the dialog says what is so now.
        function onSettingsStateChanged() {
            if (!window.closeWanted)
                return
            const notice = SettingsManager.UnstoredEditsNotice()
            if (notice.length > 0) {
                unstoredEditsText.text = notice
                return
            }
            window.quitConfirmed = true
            unstoredEditsDialog.close()
            window.close()
        }
    }

    Dialog {
        id: unstoredEditsDialog
        objectName: "unstoredEditsDialog"
        title: "提示"
        modal: true
        anchors.centerIn: parent
        width: Math.min(460, window.width - 40)

        Label {
            id: unstoredEditsText
            objectName: "unstoredEditsText"
            width: unstoredEditsDialog.availableWidth
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
        }

        footer: DialogButtonBox {
            Button {
                objectName: "quitAnywayButton"
                text: "仍然退出"
                DialogButtonBox.buttonRole: DialogButtonBox.DestructiveRole
            }
            Button {
                objectName: "stayButton"
                text: "取消"
                DialogButtonBox.buttonRole: DialogButtonBox.RejectRole
            }
        }
        onDiscarded: {
            window.quitConfirmed = true
            close()
            window.close()
        }
        onRejected: window.closeWanted = false
    }

    Loader {
        id: mainLoader
        objectName: "mainLoader"
        anchors.fill: parent
        // Evaluated once while the window is created: Init has no change
        // notification, so later login changes never re-run it. Init blocks
        // on the platform; the window shows no page until it returns.
        source: BilibiliApi.Init() ? "MainPage.qml" : "LoginPage.qml"
    }
}
