import QtQuick
import QtQuick.Controls
import QtQuick.Window
import Tamrisk 1.0
import "Palette.js" as Palette

// The main window: holds the login page or the main page in mainLoader.
// Pages below the loader see `window` and `mainLoader` and move between the
// two pages by setting mainLoader's source themselves. Closed while settings
// changes are not in the history file (another program holds it), it says
// so first: the user quits anyway, or stays until they are written.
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

    onClosing: (close) => {
        if (quitConfirmed)
            return
        const notice = SettingsManager.UnstoredEditsNotice()
        if (notice.length === 0)
            return
        close.accepted = false
        unstoredEditsText.text = notice
        unstoredEditsDialog.open()
    }

    Dialog {
        id: unstoredEditsDialog
        objectName: "unstoredEditsDialog"
        title: "提示"
        modal: true
        anchors.centerIn: parent
        width: Math.min(420, window.width - 40)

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
