import QtQuick
import QtTest
import "qrc:/qml"

// The usage pledge: nothing but its button dismisses it; accepting stores the flag and runs the
// deferred start-up.
Item {
    id: root
    width: 900
    height: 700

    property int clicksBehind: 0

    MouseArea {
        anchors.fill: parent
        onClicked: root.clicksBehind++
    }

    Component {
        id: pledgeComponent
        PledgeOverlay {
            visible: !App.pledgeAccepted
            focus: visible
        }
    }

    TestCase {
        name: "Pledge"
        when: windowShown

        function test_onlyTheButtonAccepts() {
            compare(App.pledgeAccepted, false)
            TestSupport.windowCreated() // the controller knows its window exists
            const pledge = createTemporaryObject(pledgeComponent, root)
            const button = findChild(pledge, "pledgeButton")
            tryVerify(() => button.activeFocus, TestSupport.eventTimeoutMs)

            keyClick(Qt.Key_Escape)
            keyClick(Qt.Key_Back)
            keyClick(Qt.Key_Tab)
            verify(pledge.visible)
            verify(button.activeFocus)

            mouseClick(root, 5, 5)
            mouseClick(root, root.width - 5, root.height - 5)
            mouseClick(root, root.width / 2, 20)
            mouseClick(findChild(pledge, "englishPledge"))
            compare(root.clicksBehind, 0)
            verify(pledge.visible)
            compare(App.pledgeAccepted, false)
            verify(!TestSupport.hasSetting("startup/defaultApplied"))

            verify(button.activeFocus)
            keyClick(Qt.Key_Space)
            compare(App.pledgeAccepted, true)
            compare(String(TestSupport.setting("app/pledgeAccepted")), "true")
            // The deferred start-up ran: its first start-up step is recorded.
            compare(String(TestSupport.setting("startup/defaultApplied")), "true")
            verify(!pledge.visible)
        }
    }
}
