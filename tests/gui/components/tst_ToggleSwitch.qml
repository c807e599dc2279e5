import QtQuick
import QtTest
import Corvalen 1.0
import CorvalenTest 1.0

// The on/off switch: stored state shown at once, clicks and assignments
// slide the knob and fire the page's handler once each.
Item {
    id: scene
    width: 800
    height: 600

    Item {
        id: host
        width: 400
        height: 200
    }

    PageTest {
        id: testCase
        name: "ToggleSwitch"
        when: windowShown


        // A setting switch as the pages write it: bound to a stored value,
        // every change reported to the page.
        Component {
            id: settingSwitch
            Item {
                id: page
                property bool stored: false
                property var reported: []
                property alias toggle: toggle
                ToggleSwitch {
                    id: toggle
                    checked: page.stored
                    onCheckedChanged: page.reported.push(checked)
                }
            }
        }

        SignalSpy {
            id: handleMoves
            signalName: "xChanged"
        }

        function handleOf(toggle) {
            return findChild(toggle, "handle")
        }

        function test_look_data() {
            return [
                { tag: "off", stored: false, x: 3, color: "#cccccc", reported: [] },
                { tag: "on", stored: true, x: 29, color: "#e8a798", reported: [true] },
            ]
        }
        function test_look(data) {
            const page = createTemporaryObject(settingSwitch, host, { stored: data.stored })
            const toggle = page.toggle
            // shown at once, no sliding in
            compare(handleOf(toggle).x, data.x)
            verify(Qt.colorEqual(toggle.color, data.color), String(toggle.color))
            compare(page.reported, data.reported)
            compare(toggle.width, 50)
            compare(toggle.height, 24)
            compare(toggle.radius, 12)
            compare(handleOf(toggle).width, 18)
            compare(handleOf(toggle).radius, 9)
            compare(handleOf(toggle).y, 3)
            verify(Qt.colorEqual(handleOf(toggle).color, "#ffffff"))
            // a slide started at creation would be over once a later one is:
            // a second switch slides into the same place
            handleMoves.target = handleOf(toggle)
            handleMoves.clear()
            const later = createTemporaryObject(settingSwitch, host, { stored: !data.stored })
            mouseClick(later.toggle)
            tryCompare(handleOf(later.toggle), "x", data.x, 2000)
            compare(handleMoves.count, 0)
            compare(handleOf(toggle).x, data.x)
        }

        function test_clickSlidesOffAndReportsOnce() {
            const page = createTemporaryObject(settingSwitch, host, { stored: true })
            const toggle = page.toggle
            page.reported = []
            mouseClick(toggle)
            compare(toggle.checked, false)
            compare(page.reported, [false])
            // sliding, not jumping
            verify(handleOf(toggle).x > 3, "knob jumped to " + handleOf(toggle).x)
            tryCompare(handleOf(toggle), "x", 3, 2000)
            tryVerify(() => Qt.colorEqual(toggle.color, "#cccccc"), 2000)
            compare(page.reported, [false])
        }

        function test_twoQuickClicksToggleTwice() {
            const page = createTemporaryObject(settingSwitch, host, { stored: false })
            const toggle = page.toggle
            mouseClick(toggle)
            mouseClick(toggle)
            compare(toggle.checked, false)
            compare(page.reported, [true, false])
            tryCompare(handleOf(toggle), "x", 3, 2000)
        }

        function test_clickAnywhereOnTheSwitch_data() {
            return [{ tag: "left end", x: 1 }, { tag: "knob", x: 40 }, { tag: "right end", x: 49 }]
        }
        function test_clickAnywhereOnTheSwitch(data) {
            const page = createTemporaryObject(settingSwitch, host)
            mouseClick(page.toggle, data.x, 12)
            compare(page.toggle.checked, true)
            mouseClick(page.toggle, data.x, 12, Qt.RightButton)
            compare(page.toggle.checked, true)
        }

        function test_disabledIgnoresClicksAndLooksTheSame() {
            const page = createTemporaryObject(settingSwitch, host, { stored: true })
            const toggle = page.toggle
            toggle.enabled = false
            mouseClick(toggle)
            compare(toggle.checked, true)
            compare(page.reported, [true])
            verify(Qt.colorEqual(toggle.color, "#e8a798"))
            compare(toggle.opacity, 1)
            compare(findChild(toggle, "mouseArea").enabled, false)
            toggle.enabled = true
            mouseClick(toggle)
            compare(toggle.checked, false)
        }

        function test_assignmentActsLikeAClick() {
            const page = createTemporaryObject(settingSwitch, host)
            page.toggle.checked = true
            compare(page.reported, [true])
            verify(handleOf(page.toggle).x < 29, "knob jumped")
            tryCompare(handleOf(page.toggle), "x", 29, 2000)
            tryVerify(() => Qt.colorEqual(page.toggle.color, "#e8a798"), 2000)
        }

        function test_clickReplacesThePageBinding() {
            const page = createTemporaryObject(settingSwitch, host, { stored: false })
            mouseClick(page.toggle)
            page.stored = false
            page.stored = true
            compare(page.toggle.checked, true)  // from the click
            mouseClick(page.toggle)
            page.stored = false
            page.stored = true
            compare(page.toggle.checked, false)  // the binding is gone
        }
    }
}
