import QtQuick
import QtTest
import Corvalen 1.0
import Tamrisk 1.0
import CorvalenTest 1.0

// The about page: the version as the program reports it, two lines in the
// information box, smaller when compact.
Item {
    id: scene
    width: 1200
    height: 800

    Item {
        id: host
        anchors.fill: parent
    }

    Component {
        id: pageComponent
        SettingsPage {}
    }

    PageTest {
        name: "SettingsPage"
        when: windowShown

        function test_lines_data() {
            return [
                { tag: "desktop", width: 1000, compact: false, first: 14, second: 12, box: 120, spacing: 8 },
                { tag: "compact", width: 400, compact: true, first: 12, second: 10, box: 100, spacing: 6 },
            ]
        }
        function test_lines(data) {
            const page = createTemporaryObject(pageComponent, host, { width: data.width, height: 800 })
            compare(page.isCompact, data.compact)
            compare(child(page, "pageTitle").text, "系统设置")
            compare(child(page, "cardTitle").text, "应用设置")
            const lines = child(page, "infoLines")
            compare(lines.children.length, 2)  // no usage notice line
            compare(child(page, "infoTitle").text, "📋 应用信息")
            compare(child(page, "versionText").text, "Velmora机器人 v" + SettingsManager.GetVersion())
            compare(child(page, "versionText").text, "Velmora机器人 v0.2.25")
            compare(child(page, "infoTitle").font.pixelSize, data.first)
            compare(child(page, "versionText").font.pixelSize, data.second)
            compare(lines.spacing, data.spacing)
            const box = child(page, "infoBox")
            compare(box.height, data.box)
            compare(lines.width, box.width - 20)
            const card = child(page, "settingsCard")
            verify(box.mapToItem(card, box.width, box.height).y <= card.height)
            verify(card.width <= data.width)
        }
    }
}
