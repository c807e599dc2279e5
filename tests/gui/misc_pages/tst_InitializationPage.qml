import QtQuick
import QtQuick.Window
import QtTest
import CorvalenTest 1.0

// The initialization window loads by module and type name: a 400 x 300
// frameless, non-modal window with the logo, the name, the line of text and
// an empty grey bar.
PageTest {
    id: testCase
    name: "InitializationPage"
    when: windowShown

    function test_window() {
        const window = Qt.createQmlObject("import Corvalen 1.0\nInitializationPage {}\n", testCase, "init")
        verify(window)
        compare(window.width, 400)
        compare(window.height, 300)
        compare(window.visible, true)
        compare(window.title, "正在初始化")
        compare(window.flags & (Qt.Dialog | Qt.WindowTitleHint | Qt.FramelessWindowHint),
                Qt.Dialog | Qt.WindowTitleHint | Qt.FramelessWindowHint)
        compare(window.modality, Qt.NonModal)
        const item = window.contentItem
        compare(findChild(item, "logoText").text, "Velmora")
        compare(findChild(item, "logo").width, 80)
        verify(Qt.colorEqual(findChild(item, "logo").color, "#e8a798"))
        compare(findChild(item, "productName").text, "Velmora机器人")
        compare(findChild(item, "statusText").text, "正在初始化数据库...")
        const bar = findChild(item, "progressBar")
        compare(bar.value, 0)
        compare(bar.from, 0)
        compare(bar.to, 100)
        compare(bar.indeterminate, true)
        compare(bar.height, 8)
        compare(bar.width, findChild(item, "progressGroup").width)
        compare(findChild(item, "progressFill").width, 0)
        verify(Qt.colorEqual(findChild(item, "progressTrack").color, "#e0e0e0"))
        window.destroy()
    }
}
