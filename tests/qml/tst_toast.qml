import QtQuick
import QtTest
import "qrc:/qml"

// The toast: placement on this platform, replaced texts, and the dismiss time restarted by a
// second show.
Item {
    id: root
    width: 200
    height: 200

    Component {
        id: toastComponent
        CustomToast {}
    }

    TestCase {
        name: "Toast"
        when: windowShown

        function test_secondShowReplacesTheTextAndRestartsTheTime() {
            const interval = 3000
            const toast = createTemporaryObject(toastComponent, root, { dismissInterval: interval })
            let hiddenAt = 0
            toast.visibleChanged.connect(() => { if (!toast.visible) hiddenAt = Date.now() })
            verify(!toast.visible)
            compare(toast.fade, 0)

            const firstAt = Date.now()
            toast.show("First", "one")
            verify(toast.visible)
            compare(toast.x, toast.screen.virtualX + toast.screen.width - toast.width - 24)
            tryCompare(toast, "y", toast.screen.virtualY + toast.screen.height - toast.height - 60, TestSupport.eventTimeoutMs)
            tryCompare(toast, "fade", 1, TestSupport.eventTimeoutMs)

            wait(200)
            const secondAt = Date.now()
            if (secondAt - firstAt >= interval - 500)
                skip("the machine paused too long between the two shows")
            toast.show("Second", "two")
            compare(findChild(toast.contentItem, "toastTitle").text, "Second")
            compare(findChild(toast.contentItem, "toastMessage").text, "two")

            tryVerify(() => !toast.visible, interval * 4)
            verify(hiddenAt - secondAt >= interval - 50, "hidden " + (hiddenAt - secondAt) + " ms after the second show")
            compare(toast.fade, 0)
        }

        function test_emptyMessageHidesItsLine() {
            const toast = createTemporaryObject(toastComponent, root)
            toast.show("Only a title", "")
            verify(!findChild(toast.contentItem, "toastMessage").visible)
            toast.dismiss()
            tryVerify(() => !toast.visible, TestSupport.eventTimeoutMs)
        }
    }
}
