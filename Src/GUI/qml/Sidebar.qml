import QtQuick
import QtQuick.Controls
import QtQuick.Dialogs

// Not built yet: the page shows its title only.
ScrollView {
    id: root
    objectName: "root"

    readonly property bool isCompact: width < 600
    readonly property int titleSize: isCompact ? 20 : 24
    readonly property int cardTitleSize: isCompact ? 16 : 18

    function showError(message) {
        feedbackDialog.text = message
        feedbackDialog.open()
    }

    Column {
        id: content
        objectName: "content"
        width: root.width
        spacing: root.isCompact ? 12 : 20
        topPadding: root.isCompact ? 12 : 20

        Text {
            id: pageTitle
            objectName: "pageTitle"
            anchors.horizontalCenter: parent.horizontalCenter
            text: "导航"
            textFormat: Text.PlainText
            font.pixelSize: root.titleSize
            font.weight: Font.Medium
            color: "#333333"
        }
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
}
