import QtQuick
import QtQuick.Window
import QtQuick.Dialogs

// Shown instead of the main window when another copy of the program holds
// the overlay port (or another program does). Dismissing the message in any
// way, or closing the window, ends the program.
Window {
    id: warningWindow
    objectName: "warningWindow"

    // Where the dialog is native (Windows) it opens on its own and the
    // window stays a single pixel out of the way; elsewhere Qt Quick draws
    // the dialog inside this window, which must then be large enough to
    // show it whole.
    width: Qt.platform.os === "windows" ? 1 : 480
    height: Qt.platform.os === "windows" ? 1 : 240
    minimumWidth: 1
    minimumHeight: 1
    visible: true
    title: "Velmora机器人"

    // Every way out leads to one quit, whichever comes first.
    property bool quitting: false
    function quitOnce() {
        if (quitting)
            return
        quitting = true
        Qt.quit()
    }

    MessageDialog {
        id: messageDialog
        objectName: "messageDialog"
        title: "当前已有一个程序实例正在运行，或者端口被占用"
        text: "当前已有一个程序实例正在运行，或者端口被占用"
        onAccepted: warningWindow.quitOnce()
        onRejected: warningWindow.quitOnce()
    }

    onClosing: quitOnce()
    Component.onCompleted: messageDialog.open()
}
