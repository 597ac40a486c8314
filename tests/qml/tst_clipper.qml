import QtQuick
import QtQuick.Window
import QtTest
import "qrc:/qml"

// The Clip page against the stand-in clipper: time texts, the range check, loading, the
// quality chips, a clip from start to finish, a new load while a clip runs; and the main
// window's way to the page.
Item {
    id: root
    width: 900
    height: 900

    Component {
        id: pageComponent
        ClipperPage {
            width: 900
            height: 900
        }
    }

    TestCase {
        name: "ClipperPage"
        when: windowShown

        function init() {
            Clip.reset()
            Clip.saveDir = "/tmp/tovaro-clips"
            App.pledgeAccepted = true
        }

        function makePage() {
            const page = createTemporaryObject(pageComponent, root)
            verify(page !== null)
            return page
        }

        function item(page, name) {
            const found = findChild(page, name)
            verify(found !== null, name)
            return found
        }

        function shown(page, name) {
            return item(page, name).visible
        }

        // Clicks an item once the page has been laid out.
        function clickItem(page, name) {
            const target = item(page, name)
            waitForRendering(page)
            verify(target.visible, name)
            mouseClick(target)
        }

        // Loads `url` and answers with `info`.
        function loadWith(page, url, info) {
            page.loadUrl(url)
            Clip.infoReady(info)
            verify(page.loaded)
        }

        function chipLabels(page) {
            const flow = item(page, "qualityChips")
            const labels = []
            for (let i = 0; i < flow.children.length; ++i) {
                const child = flow.children[i]
                if (child.label !== undefined && child.visible)
                    labels.push(child.label)
            }
            return labels
        }

        function test_fmt_data() {
            return [
                { tag: "missing", value: undefined, text: "0:00" },
                { tag: "zero", value: 0, text: "0:00" },
                { tag: "negative", value: -5, text: "0:00" },
                { tag: "below a second", value: 0.9, text: "0:00" },
                { tag: "not a number", value: "x", text: "0:00" },
                { tag: "seconds rounded down", value: 59.99, text: "0:59" },
                { tag: "65 s", value: 65, text: "1:05" },
                { tag: "ten minutes", value: 600, text: "10:00" },
                { tag: "just below an hour", value: 3599, text: "59:59" },
                { tag: "an hour", value: 3600, text: "1:00:00" },
                { tag: "3725 s", value: 3725, text: "1:02:05" },
                { tag: "ten hours", value: 36061, text: "10:01:01" }
            ]
        }

        function test_fmt(data) {
            const page = makePage()
            compare(page.fmt(data.value), data.text)
        }

        function test_parseTc_data() {
            return [
                { tag: "empty", text: "", seconds: 0 },
                { tag: "blanks", text: "   ", seconds: 0 },
                { tag: "seconds", text: "90", seconds: 90 },
                { tag: "m:ss with blanks", text: " 1:05 ", seconds: 65 },
                { tag: "fraction", text: "0:30.5", seconds: 30.5 },
                { tag: "h:mm:ss.fff", text: "1:02:03.125", seconds: 3723.125 },
                { tag: "empty first part", text: ":30", seconds: 30 },
                { tag: "empty last part", text: "1:", seconds: 60 },
                { tag: "no range check", text: "99:99", seconds: 6039 },
                { tag: "not a number", text: "abc", seconds: NaN }
            ]
        }

        function test_parseTc(data) {
            const page = makePage()
            const seconds = page.parseTc(data.text)
            if (isNaN(data.seconds))
                verify(isNaN(seconds), String(seconds))
            else
                compare(seconds, data.seconds)
        }

        function test_loadShowsTheVideo() {
            const page = makePage()
            compare(Clip.callsNamed("clipSaveDir").length, 1)
            compare(page.saveDir, "/tmp/tovaro-clips")
            verify(!shown(page, "videoCard"))
            verify(!shown(page, "actionCard"))
            verify(!item(page, "loadButton").enabled)

            page.loadUrl("https://videos.example/watch?v=1")
            compare(item(page, "linkField").text, "https://videos.example/watch?v=1")
            compare(Clip.callsNamed("fetchInfo"), [["fetchInfo", "https://videos.example/watch?v=1"]])
            verify(page.loading)
            verify(shown(page, "loadingRow"))
            verify(!item(page, "loadButton").enabled)

            Clip.infoReady({ title: "Sea", duration: 3725.4, thumbnail: "", uploader: "Harbour",
                             url: "https://videos.example/watch?v=1", qualities: [720, 480] })
            verify(!page.loading)
            verify(!shown(page, "loadingRow"))
            verify(item(page, "loadButton").enabled)
            verify(shown(page, "videoCard") && shown(page, "rangeCard") && shown(page, "actionCard"))
            compare(item(page, "titleText").text, "Sea")
            compare(item(page, "uploaderText").text, "Harbour")
            compare(item(page, "durationBadge").text, "Duration 1:02:05")
            compare(item(page, "startField").text, "0:00")
            compare(item(page, "endField").text, "1:02:05")
            compare(item(page, "clipLengthText").text, "Clip length 1:02:05")
            compare(chipLabels(page), ["720p", "480p", "MP3"])
            compare(page.quality, 720)
            verify(item(page, "chip720").current)
            compare(item(page, "saveLine").text, "Saves to: \u2066/tmp/tovaro-clips\u2069")

            // A start after the end shows no length.
            item(page, "startField").text = "2:00:00"
            compare(item(page, "clipLengthText").text, "")

            // An empty link, typed or passed, loads nothing.
            Clip.reset()
            page.loadUrl("")
            compare(Clip.callsNamed("fetchInfo").length, 0)
            verify(!item(page, "loadButton").enabled)
        }

        function test_uploaderHiddenWhenEmptyAndReturnLoads() {
            const page = makePage()
            const field = item(page, "linkField")
            field.forceActiveFocus()
            field.text = "https://videos.example/a"
            keyClick(Qt.Key_Return)
            compare(Clip.callsNamed("fetchInfo"), [["fetchInfo", "https://videos.example/a"]])
            Clip.infoReady({ title: "A", duration: 10, uploader: "", qualities: [] })
            verify(!shown(page, "uploaderText"))
        }

        function test_failedLoad() {
            const page = makePage()
            page.loadUrl("https://videos.example/a")
            Clip.infoReady({ title: "A", duration: 10, qualities: [] })
            page.loadUrl("https://videos.example/b")
            verify(!page.loaded)
            verify(!shown(page, "videoCard"))
            Clip.infoFailed("ERROR: Unsupported URL: https://videos.example/b")
            verify(!page.loading)
            verify(!page.loaded)
            verify(!shown(page, "actionCard"))
            compare(item(page, "errorText").text, "ERROR: Unsupported URL: https://videos.example/b")
            verify(shown(page, "errorText"))

            // The next load clears the error.
            page.loadUrl("https://videos.example/c")
            verify(!shown(page, "errorText"))
        }

        // A video without its own heights (audio only) keeps the chips and the choice.
        function test_emptyQualitiesKeepTheChips_data() {
            return [
                { tag: "empty list", info: { title: "Talk", duration: 60, qualities: [] } },
                { tag: "no list", info: { title: "Talk", duration: 60 } }
            ]
        }

        function test_emptyQualitiesKeepTheChips(data) {
            const page = makePage()
            loadWith(page, "https://videos.example/a", data.info)
            compare(chipLabels(page), ["1080p", "720p", "480p", "360p", "MP3"])
            compare(page.quality, 1080)

            clickItem(page, "chip480")
            compare(page.quality, 480)
            verify(item(page, "chip480").current)
            verify(!item(page, "chip1080").current)

            loadWith(page, "https://videos.example/b", data.info)
            compare(chipLabels(page), ["1080p", "720p", "480p", "360p", "MP3"])
            compare(page.quality, 480)

            // A list of its own replaces them, and its first height is chosen.
            loadWith(page, "https://videos.example/c", { title: "Film", duration: 60, qualities: [1440, 1080] })
            compare(chipLabels(page), ["1440p", "1080p", "MP3"])
            compare(page.quality, 1440)
        }

        function test_untitledVideoReachesClip() {
            const page = makePage()
            loadWith(page, "https://videos.example/x", { title: "", duration: 20, qualities: [720] })
            compare(page.videoTitle, "Untitled video")
            compare(item(page, "titleText").text, "Untitled video")
            item(page, "startField").text = "0:05"
            item(page, "endField").text = "0:08"
            clickItem(page, "chip0")
            compare(page.quality, 0)
            clickItem(page, "clipActionButton")
            compare(Clip.callsNamed("clip"),
                    [["clip", "https://videos.example/x", "0:05", "0:08", 0, "Untitled video", "/tmp/tovaro-clips"]])
        }

        // End not after start: the message, and nothing called. A text that is no number goes
        // on to the controller, which rejects its format.
        function test_rangeCheck_data() {
            return [
                { tag: "end before start", start: "1:30", end: "1:05", rejected: true },
                { tag: "equal", start: "1:05", end: "65", rejected: true },
                { tag: "end after start", start: "1:05", end: "1:30", rejected: false },
                { tag: "start no number", start: "x", end: "1:30", rejected: false },
                { tag: "end no number", start: "0:00", end: "one", rejected: false }
            ]
        }

        function test_rangeCheck(data) {
            const page = makePage()
            loadWith(page, "https://videos.example/x", { title: "T", duration: 120, qualities: [720] })
            item(page, "startField").text = data.start
            item(page, "endField").text = data.end
            clickItem(page, "clipActionButton")
            if (data.rejected) {
                compare(Clip.callsNamed("clip").length, 0)
                compare(item(page, "errorText").text, "End time must be after the start time.")
                verify(shown(page, "errorText"))
                verify(!page.working)
                verify(!shown(page, "cancelButton"))
            } else {
                compare(Clip.callsNamed("clip").length, 1)
                verify(page.working)
                verify(!shown(page, "errorText"))
            }
        }

        function test_clipFromStartToFinish() {
            const page = makePage()
            loadWith(page, "https://videos.example/x", { title: "T", duration: 120, qualities: [720] })
            verify(shown(page, "browseButton"))
            verify(!shown(page, "cancelButton"))
            compare(item(page, "clipActionButton").label, "Clip & download")

            clickItem(page, "clipActionButton")
            verify(page.working)
            verify(!item(page, "clipActionButton").enabled)
            compare(item(page, "clipActionButton").label, "Clipping…")
            verify(shown(page, "cancelButton"))
            verify(!shown(page, "browseButton"))
            verify(shown(page, "progressArea"))
            compare(item(page, "statusText").text, "Starting…")
            compare(page.progress, 0)

            Clip.clipProgress(42.4, "[download]  42.4% of 1.2MiB")
            compare(item(page, "statusText").text, "Downloading clip… 42%")
            compare(page.progress, 0.424)
            verify(shown(page, "progressFill"))
            verify(!shown(page, "progressSlider"))

            // The final report of a successful clip shows the sliding bar for a moment.
            Clip.clipProgress(100, "")
            compare(item(page, "statusText").text, "Converting…")
            verify(page.indeterminate)
            verify(shown(page, "progressSlider"))
            verify(!shown(page, "progressFill"))
            compare(item(page, "clipActionButton").label, "Converting…")

            Clip.clipFinished("/tmp/tovaro-clips/T [clip 0.00-2.00].mp4")
            verify(!page.working && page.done)
            verify(!shown(page, "progressArea"))
            verify(!shown(page, "cancelButton"))
            verify(!shown(page, "browseButton"))
            compare(item(page, "saveLine").text, "\u2068✓ Clip saved\u2069")
            compare(item(page, "clipActionButton").label, "Clip again")
            verify(item(page, "clipActionButton").enabled)

            clickItem(page, "openFileButton")
            clickItem(page, "showInFolderButton")
            compare(Clip.callsNamed("openFile"), [["openFile", "/tmp/tovaro-clips/T [clip 0.00-2.00].mp4"]])
            compare(Clip.callsNamed("openInFolder"), [["openInFolder", "/tmp/tovaro-clips/T [clip 0.00-2.00].mp4"]])

            // Clip again: the range and the quality stay.
            clickItem(page, "clipActionButton")
            compare(Clip.callsNamed("clip").length, 2)
            compare(Clip.callsNamed("clip")[1], Clip.callsNamed("clip")[0])
            verify(page.working && !page.done)
            compare(item(page, "clipActionButton").label, "Clipping…")
            compare(page.progress, 0)
            verify(!page.indeterminate)
        }

        // On a low window the progress below the buttons scrolls into view when a clip starts.
        function test_clipStartShowsTheProgress() {
            const page = createTemporaryObject(pageComponent, root, { height: 420 })
            loadWith(page, "https://videos.example/x", { title: "T", duration: 120, qualities: [720] })
            const flick = item(page, "clipScroll")
            waitForRendering(page)
            compare(flick.contentY, 0)
            page.startClip()
            const status = item(page, "statusText")
            tryVerify(() => {
                const bottom = status.mapToItem(flick, 0, status.height).y
                return bottom > 0 && bottom <= flick.height
            })
            verify(flick.contentY > 0)
        }

        // An error shows in the link card; scrolled away, it comes back into view.
        function test_errorScrollsIntoView() {
            const page = createTemporaryObject(pageComponent, root, { height: 420 })
            loadWith(page, "https://videos.example/x", { title: "T", duration: 120, qualities: [720] })
            const flick = item(page, "clipScroll")
            waitForRendering(page)
            flick.contentY = flick.contentHeight - flick.height
            verify(flick.contentY > 0)
            item(page, "startField").text = "1:30"
            item(page, "endField").text = "1:05"
            page.startClip()
            const error = item(page, "errorText")
            tryVerify(() => {
                const top = error.mapToItem(flick, 0, 0).y
                return top >= 0 && top + error.height <= flick.height
            })
        }

        function test_clipFailure() {
            const page = makePage()
            loadWith(page, "https://videos.example/x", { title: "T", duration: 120, qualities: [720] })
            clickItem(page, "clipActionButton")
            Clip.clipProgress(100, "")
            Clip.clipFailed("ERROR: HTTP Error 403: Forbidden")
            verify(!page.working && !page.done)
            verify(!page.indeterminate)
            compare(item(page, "errorText").text, "ERROR: HTTP Error 403: Forbidden")
            verify(!shown(page, "progressArea"))
            verify(shown(page, "browseButton"))
            compare(item(page, "clipActionButton").label, "Clip & download")
            verify(item(page, "clipActionButton").enabled)

            // A new clip clears the message.
            clickItem(page, "clipActionButton")
            verify(!shown(page, "errorText"))
        }

        function test_browse() {
            const page = makePage()
            loadWith(page, "https://videos.example/x", { title: "T", duration: 120, qualities: [720] })
            clickItem(page, "browseButton")
            compare(Clip.callsNamed("browseForFolder"), [["browseForFolder", "/tmp/tovaro-clips"]])
            compare(page.saveDir, "/tmp/tovaro-clips")

            Clip.chosenFolder = "/srv/clips"
            clickItem(page, "browseButton")
            compare(page.saveDir, "/srv/clips")
            compare(item(page, "saveLine").text, "Saves to: \u2066/srv/clips\u2069")
            clickItem(page, "clipActionButton")
            compare(Clip.callsNamed("clip")[0][6], "/srv/clips")
        }

        // A new load while a clip runs hides the video's sections, but the clip's progress and
        // Cancel stay, also when that load fails; the clip button stays disabled.
        function test_newLoadDuringAClipKeepsCancel() {
            const page = makePage()
            loadWith(page, "https://videos.example/x", { title: "T", duration: 120, qualities: [720] })
            clickItem(page, "clipActionButton")
            Clip.clipProgress(30, "")

            page.loadUrl("https://videos.example/y")
            verify(!shown(page, "videoCard") && !shown(page, "rangeCard"))
            verify(shown(page, "cancelButton"))
            verify(shown(page, "progressArea"))
            verify(!item(page, "clipActionButton").enabled)

            Clip.infoFailed("Could not read that video.")
            verify(!page.loaded)
            verify(page.working)
            compare(item(page, "errorText").text, "Could not read that video.")
            verify(shown(page, "cancelButton"))
            verify(shown(page, "progressArea"))
            Clip.clipProgress(55, "")
            compare(item(page, "statusText").text, "Downloading clip… 55%")

            clickItem(page, "cancelButton")
            compare(Clip.callsNamed("cancel").length, 1)
            Clip.clipFailed("Clip cancelled.")
            verify(!page.working)
            verify(!shown(page, "actionCard"))
            compare(item(page, "errorText").text, "Clip cancelled.")
        }

        // The running clip goes on when the new video arrives; its button stays disabled.
        function test_newVideoDuringAClip() {
            const page = makePage()
            loadWith(page, "https://videos.example/x", { title: "T", duration: 120, qualities: [720] })
            clickItem(page, "clipActionButton")
            loadWith(page, "https://videos.example/y", { title: "U", duration: 30, qualities: [480] })
            verify(page.working)
            verify(shown(page, "cancelButton"))
            verify(!item(page, "clipActionButton").enabled)
            compare(Clip.callsNamed("clip").length, 1)
            Clip.clipFinished("/tmp/tovaro-clips/T.mp4")
            verify(page.done)
            verify(item(page, "clipActionButton").enabled)
        }

        // A clip that ends while a failed load hides the sections still shows its result.
        function test_clipEndingWhileHidden() {
            const page = makePage()
            loadWith(page, "https://videos.example/x", { title: "T", duration: 120, qualities: [720] })
            clickItem(page, "clipActionButton")
            page.loadUrl("https://videos.example/y")
            Clip.clipFinished("/tmp/tovaro-clips/T.mp4")
            // Hidden while the load runs ...
            verify(!shown(page, "actionCard"))
            Clip.infoFailed("Could not read that video.")
            // ... shown once it failed, without a button that would clip the stale range.
            verify(shown(page, "actionCard"))
            compare(item(page, "saveLine").text, "\u2068✓ Clip saved\u2069")
            verify(shown(page, "openFileButton"))
            verify(!shown(page, "clipActionButton"))
            // The next load hides it, also when that one fails.
            page.loadUrl("https://videos.example/z")
            verify(!shown(page, "actionCard"))
            Clip.infoFailed("Could not read that video.")
            verify(!shown(page, "actionCard"))
        }

        // A clip that had ended before a load began is not brought back by that load's failure.
        function test_failedLoadAfterAFinishedClip() {
            const page = makePage()
            loadWith(page, "https://videos.example/x", { title: "T", duration: 120, qualities: [720] })
            clickItem(page, "clipActionButton")
            Clip.clipFinished("/tmp/tovaro-clips/T.mp4")
            verify(shown(page, "actionCard"))
            page.loadUrl("https://videos.example/y")
            Clip.infoFailed("Could not read that video.")
            verify(!shown(page, "actionCard"))
            verify(!shown(page, "videoCard"))
        }
    }

    TestCase {
        name: "ClipPageInMainWindow"
        when: windowShown

        function init() {
            Clip.reset()
            App.pledgeAccepted = true
        }

        function makeWindow() {
            const component = Qt.createComponent("qrc:/qml/Main.qml")
            compare(component.status, Component.Ready, component.errorString())
            return createTemporaryObject(component, root)
        }

        function test_clipButtonAndOpenClipPage() {
            // The first start of this build: the Clip button carries "NEW".
            TestSupport.removeSetting("meta/lastRunBuild")
            TestSupport.removeSetting("whatsnew/seen/clip")
            TestSupport.initWhatsNew()
            const win = makeWindow()
            const button = findChild(win.contentItem, "clipButton")
            const badge = findChild(button, "newBadge")
            verify(App.newFeatures.indexOf("clip") >= 0)
            verify(badge.visible)

            waitForRendering(win.contentItem)
            mouseClick(button)
            compare(win.currentPage, 4)
            const page = findChild(win.contentItem, "clipperPage")
            tryVerify(() => page.visible)
            verify(App.newFeatures.indexOf("clip") < 0)
            verify(!badge.visible)
            compare(String(TestSupport.setting("whatsnew/seen/clip")), "true")
            compare(Clip.callsNamed("fetchInfo").length, 0)

            // With a link: the page loads it.
            win.currentPage = 0
            win.openClipPage("https://videos.example/watch?v=9")
            compare(win.currentPage, 4)
            compare(findChild(page, "linkField").text, "https://videos.example/watch?v=9")
            compare(Clip.callsNamed("fetchInfo"), [["fetchInfo", "https://videos.example/watch?v=9"]])
        }

        // A browser's clip request brings the window to the front on the Clip page with the
        // link; a running clip goes on and only the new link loads.
        function test_clipRequested() {
            const win = makeWindow()
            // The page is made after the window's first frame, or at once when it is shown.
            win.currentPage = 4
            const page = findChild(win.contentItem, "clipperPage")
            verify(page !== null)
            win.currentPage = 0
            page.loadUrl("https://videos.example/x")
            Clip.infoReady({ title: "T", duration: 120, qualities: [720] })
            page.startClip()
            compare(Clip.callsNamed("clip").length, 1)

            win.showMinimized()
            tryCompare(win, "visibility", Window.Minimized)
            win.currentPage = 0
            App.clipRequested("https://videos.example/watch?v=5")
            tryVerify(() => win.visibility !== Window.Minimized && win.visible)
            compare(win.currentPage, 4)
            compare(findChild(page, "linkField").text, "https://videos.example/watch?v=5")
            compare(Clip.callsNamed("fetchInfo").length, 2)
            compare(Clip.callsNamed("fetchInfo")[1], ["fetchInfo", "https://videos.example/watch?v=5"])
            verify(App.newFeatures.indexOf("clip") < 0)
            verify(page.working)
            compare(Clip.callsNamed("cancel").length, 0)
            verify(!findChild(page, "clipActionButton").enabled)

            // Without a link: the page opens and loads nothing.
            win.currentPage = 0
            App.clipRequested("")
            compare(win.currentPage, 4)
            compare(Clip.callsNamed("fetchInfo").length, 2)
        }
    }
}
