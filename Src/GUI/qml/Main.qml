import QtQuick
import QtQuick.Controls
import QtQuick.Window

// The main window: one loader that holds the page shown.
ApplicationWindow {
    id: window
    width: 1200
    height: 800
    minimumWidth: 360
    minimumHeight: 640
    visible: true
    title: "Velmora机器人"

    Loader {
        id: mainLoader
        anchors.fill: parent
    }
}
