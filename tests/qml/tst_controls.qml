import QtQuick
import QtQuick.Controls
import QtTest
import "qrc:/qml"

// The shared controls: the controlled switch, its mirrored knob, the field menu and the
// keyboard of the dialog button.
Item {
    id: root
    width: 480
    height: 320

    Component {
        id: switchComponent
        ToggleSwitch {}
    }

    Component {
        id: mirroredSwitchComponent
        Item {
            property alias toggle: inner
            width: 100
            height: 40
            LayoutMirroring.enabled: true
            LayoutMirroring.childrenInherit: true
            ToggleSwitch { id: inner; checked: true }
        }
    }

    Component {
        id: fieldComponent
        TextField {
            width: 200
            property alias fieldMenu: menu
            FieldRightClickMenu { id: menu }
        }
    }

    Component {
        id: buttonComponent
        ActionButton { label: "Go" }
    }

    SignalSpy {
        id: spy
    }

    TestCase {
        name: "Controls"
        when: windowShown

        function test_switchWhoseOwnerIgnoresToggledStays() {
            const toggle = createTemporaryObject(switchComponent, root, { x: 20, y: 20 })
            const knob = findChild(toggle, "knob")
            const before = knob.x
            spy.target = null
            spy.signalName = "toggled"
            spy.target = toggle
            spy.clear()
            mouseClick(toggle)
            compare(spy.count, 1)
            compare(spy.signalArguments[0][0], true)
            wait(300) // longer than the knob's slide
            verify(!toggle.checked)
            compare(knob.x, before)
            verify(knob.x < toggle.width / 2)
        }

        function test_switchFollowsItsOwner() {
            const toggle = createTemporaryObject(switchComponent, root, { x: 20, y: 20 })
            toggle.toggled.connect(value => { toggle.checked = value })
            const knob = findChild(toggle, "knob")
            mouseClick(toggle)
            verify(toggle.checked)
            tryVerify(() => knob.x + knob.width / 2 > toggle.width / 2, TestSupport.eventTimeoutMs)
        }

        function test_checkedSwitchUnderMirroringHasItsKnobLeft() {
            const holder = createTemporaryObject(mirroredSwitchComponent, root)
            const toggle = holder.toggle
            verify(toggle.mirrored)
            const knob = findChild(toggle, "knob")
            verify(knob.x + knob.width / 2 < toggle.width / 2)
            toggle.checked = false
            tryVerify(() => knob.x + knob.width / 2 > toggle.width / 2, TestSupport.eventTimeoutMs)
        }

        function test_fieldMenuOnAnEmptyFieldOffersOnlyPaste() {
            const field = createTemporaryObject(fieldComponent, root, { x: 10, y: 100 })
            mouseClick(field, 10, field.height / 2, Qt.RightButton)
            const menu = field.fieldMenu.menu
            tryVerify(() => menu.opened, TestSupport.eventTimeoutMs)
            const enabled = {}
            for (const name of ["cutItem", "copyItem", "pasteItem", "selectAllItem"])
                enabled[name] = findChild(menu.contentItem, name).enabled
            compare(enabled, { cutItem: false, copyItem: false, pasteItem: true, selectAllItem: false })
            menu.close()
            tryVerify(() => field.activeFocus, TestSupport.eventTimeoutMs)

            field.text = "abc"
            field.select(0, 2)
            compare(findChild(menu.contentItem, "cutItem").enabled, true)
            compare(findChild(menu.contentItem, "selectAllItem").enabled, true)
        }

        function test_actionButtonActsOnReturnEnterAndSpace() {
            const button = createTemporaryObject(buttonComponent, root, { x: 10, y: 200 })
            spy.target = null
            spy.signalName = "clicked"
            spy.target = button
            spy.clear()
            button.forceActiveFocus()
            keyClick(Qt.Key_Return)
            keyClick(Qt.Key_Space)
            keyClick(Qt.Key_Enter)
            compare(spy.count, 3)
            keyClick(Qt.Key_A)
            compare(spy.count, 3)
            button.enabled = false
            keyClick(Qt.Key_Space)
            compare(spy.count, 3)
        }
    }
}
