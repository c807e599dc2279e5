import QtQuick
import QtQuick.Dialogs
import QtQuick.Window

// Shown instead of the main window when another copy of the program runs
// (or another program holds the overlay's port). Dismissing the dialog or
// closing the window ends the program. Where the dialog is drawn inside its
// window (no native dialogs), the window must be large enough to show it.
Window {
    id: root
    width: Qt.platform.os === "windows" ? 1 : 480
    height: Qt.platform.os === "windows" ? 1 : 240
    visible: true
    title: "Velmora机器人"

    MessageDialog {
        id: runningDialog
        title: "当前已有一个程序实例正在运行，或者端口被占用"
        text: "当前已有一个程序实例正在运行，或者端口被占用"
        onAccepted: Qt.quit()
        onRejected: Qt.quit()
    }

    onClosing: Qt.quit()
    Component.onCompleted: runningDialog.open()
}
