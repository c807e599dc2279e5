import QtQuick
import QtQuick.Window
import QtQuick.Dialogs

// Shown instead of the main window when another copy of the program holds
// the overlay port. Dismissing the message in any way ends the program.
Window {
    id: warningWindow
    objectName: "warningWindow"

    // Platforms without a native message box draw the dialog inside this
    // window, so it is as large as the dialog needs rather than a single
    // pixel; a native message box opens on its own and the window stays
    // small and out of the way.
    width: 480
    height: 240
    minimumWidth: 1
    minimumHeight: 1
    visible: true
    title: "Velmora机器人"

    // Both ways out lead to one quit, whichever comes first.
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

    Component.onCompleted: messageDialog.open()
}
