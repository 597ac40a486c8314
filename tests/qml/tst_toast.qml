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

        // A toast kept up (a long batch tells its completions every few seconds) pulses its dot
        // a few steps a second: its window draws a few frames a second, not one per refresh of
        // the screen.
        function test_pulseDrawsFewFrames() {
            const toast = createTemporaryObject(toastComponent, root, { dismissInterval: 60000 })
            toast.show("Downloads Completed", "40 downloads completed, the last: f39.bin")
            tryCompare(toast, "fade", 1, TestSupport.eventTimeoutMs)
            const dot = findChild(toast.contentItem, "toastDot")
            const shades = new Set()
            let frames = 0
            const count = () => { ++frames; shades.add(dot.opacity) }
            toast.frameSwapped.connect(count)
            const started = Date.now()
            tryVerify(() => shades.size >= 3, TestSupport.eventTimeoutMs, "the dot pulses")
            wait(1000)
            const seconds = (Date.now() - started) / 1000
            toast.frameSwapped.disconnect(count)
            verify(frames <= 8 * seconds + 4, frames + " frames in " + seconds + " s")
        }

        // A long message (a failed torrent import's) wraps inside the card, which grows to hold
        // it and stays on the screen, in either direction.
        function test_longMessageStaysInside_data() {
            return [
                { tag: "English", language: "en", title: "Torrent Import Failed",
                  message: "Failed to validate downloaded torrent file:\nThe downloaded file appears to be an HTML "
                           + "webpage, not a torrent file. Check if the download link requires login or has expired." },
                { tag: "Arabic", language: "ar", title: "فشل استيراد التورنت",
                  message: "فشل التحقق من ملف التورنت الذي تم تنزيله:\nيبدو أن الملف الذي تم تنزيله صفحة ويب HTML "
                           + "وليس ملف تورنت. تحقق مما إذا كان رابط التنزيل يتطلب تسجيل الدخول أو انتهت صلاحيته." },
                // The list-not-saved notice with a long cause (a deep folder and the system's words).
                { tag: "list not saved, English", language: "en", title: "Download list not saved",
                  message: "The download list cannot be saved. The file \u202A/home/someone/.local/share/Tovaro/"
                           + "a rather long folder name/another long folder name/downloads.db\u202C cannot be "
                           + "written: Read-only file system. It is saved as soon as it can be written." },
                { tag: "list not saved, Arabic", language: "ar", title: "لم تُحفظ قائمة التحميلات",
                  message: "تعذّر حفظ قائمة التحميلات. لا يمكن الكتابة في الملف \u202A/home/someone/.local/share/"
                           + "Tovaro/a rather long folder name/another long folder name/downloads.db\u202C: نظام "
                           + "ملفات للقراءة فقط. ستُحفظ حالما تمكن الكتابة فيها." }
            ]
        }
        function test_longMessageStaysInside(data) {
            const previous = App.language
            App.language = data.language
            const toast = createTemporaryObject(toastComponent, root, { dismissInterval: 60000 })
            toast.show(data.title, data.message)
            tryCompare(toast, "fade", 1, TestSupport.eventTimeoutMs)
            const message = findChild(toast.contentItem, "toastMessage")
            verify(message.lineCount >= 3, "lines: " + message.lineCount)
            verify(!message.truncated)
            const card = toast.contentItem
            // The title whole, above the message inside the card.
            const title = findChild(toast.contentItem, "toastTitle")
            verify(!title.truncated)
            compare(title.text, data.title)
            verify(title.mapToItem(card, 0, 0).y >= 0)
            // Every line inside the card, across and down.
            verify(message.contentWidth <= message.width + 0.5, message.contentWidth + " > " + message.width)
            const topLeft = message.mapToItem(card, 0, 0)
            verify(topLeft.x >= 0 && topLeft.x + message.width <= card.width)
            verify(topLeft.y >= 0)
            verify(topLeft.y + message.contentHeight <= toast.height - 4,
                   (topLeft.y + message.contentHeight) + " > " + toast.height)
            // The grown toast is on the screen.
            const area = toast.screen
            verify(toast.x >= area.virtualX && toast.x + toast.width <= area.virtualX + area.width)
            tryVerify(() => toast.y + toast.height <= area.virtualY + area.height, TestSupport.eventTimeoutMs)
            const shots = TestSupport.environment("SHOT_DIR")
            if (shots.length > 0)
                grabImage(card).save(shots + "/toast-" + data.language + ".png")
            App.language = previous
        }

        function test_emptyMessageHidesItsLine() {
            const toast = createTemporaryObject(toastComponent, root)
            toast.show("Only a title", "")
            verify(!findChild(toast.contentItem, "toastMessage").visible)
            toast.dismiss()
            tryVerify(() => !toast.visible, TestSupport.eventTimeoutMs)
        }

        // The full-disk notice stays while the list waits for room: a later notification shows
        // for its time, then the notice is back; it goes when released or closed by the user.
        function test_heldNoticeOutlivesALaterNotification() {
            const toast = createTemporaryObject(toastComponent, root, { dismissInterval: 300 })
            toast.hold("Download list not saved", "The disk is full.")
            tryCompare(toast, "fade", 1, TestSupport.eventTimeoutMs)
            toast.show("Download Completed", "f.bin")
            compare(findChild(toast.contentItem, "toastTitle").text, "Download Completed")
            tryCompare(findChild(toast.contentItem, "toastTitle"), "text", "Download list not saved",
                       TestSupport.eventTimeoutMs)
            // Held: its own time passing many times over leaves it up.
            wait(1200)
            verify(toast.visible)
            compare(findChild(toast.contentItem, "toastTitle").text, "Download list not saved")
            toast.release()
            tryVerify(() => !toast.visible, TestSupport.eventTimeoutMs)

            toast.hold("Download list not saved", "The disk is full.")
            tryCompare(toast, "fade", 1, TestSupport.eventTimeoutMs)
            mouseClick(findChild(toast.contentItem, "toastDismiss"))
            tryVerify(() => !toast.visible, TestSupport.eventTimeoutMs)
            toast.show("Download Completed", "g.bin")
            tryVerify(() => !toast.visible, TestSupport.eventTimeoutMs)
        }
    }
}
