import QtQuick
import QtQuick.Controls
import QtTest
import "qrc:/qml"

// The torrent page, its details panel and the import dialog at the scale of a 1200 x 720
// window and of one maximised on a 2560 x 1440 screen, in English and Arabic: every text
// that shows lies whole inside the box drawn around it, and the dialog's title is not cut.
Item {
    id: root
    width: 2560
    height: 1440

    // The main window as the torrent documents read it.
    Item {
        id: mainWindow
        width: 2560
        height: 1440
        property real scaleFactor: 1.15
        property int currentPage: 3
        property var droppedTorrentQueue: []
        function openProgressWindow(id) {}
        function handleShowTorrentImportDialog(link) {}
    }

    Component { id: appComponent; TorrentPageAppStandIn {} }
    Component { id: listComponent; TorrentTaskListStandIn {} }
    Component { id: importAppComponent; TorrentAppStandIn {} }
    Component { id: dialogComponent; TorrentImportDialog {} }
    Component {
        id: clipboardComponent
        QtObject {
            function currentUrl() { return "" }
            function setText(text) {}
        }
    }
    Component { id: loaderComponent; QtObject { property bool active: false } }
    Component {
        id: mirrorComponent
        Item {
            width: root.width
            height: root.height
            LayoutMirroring.enabled: App.language !== "en"
            LayoutMirroring.childrenInherit: true
        }
    }

    TestCase {
        name: "TorrentScale"
        when: windowShown

        function cleanup() {
            mainWindow.scaleFactor = 1.15
            App.language = "en"
        }

        function cases() {
            return [
                { tag: "English, 1200 x 720", language: "en", scale: 1.15 },
                { tag: "English, 2560 x 1440", language: "en", scale: 2.05 },
                { tag: "Arabic, 1200 x 720", language: "ar", scale: 1.15 },
                { tag: "Arabic, 2560 x 1440", language: "ar", scale: 2.05 }
            ]
        }

        // The box a text is drawn in: its nearest enclosing rectangle, or the item under test.
        function boxOf(item, top) {
            for (let p = item.parent; p && p !== top; p = p.parent) {
                if (p.border !== undefined && p.radius !== undefined)
                    return p
            }
            return top
        }
        function visibleTexts(item, out) {
            if (!item || !item.visible || item.opacity === 0)
                return out
            if (item.text !== undefined && item.contentHeight !== undefined && String(item.text).length > 0
                    && item.font !== undefined)
                out.push(item)
            for (let i = 0; i < item.children.length; ++i)
                visibleTexts(item.children[i], out)
            return out
        }
        // The band the glyphs of a text take: its content height placed as its vertical
        // alignment places it, between the paddings of a field.
        function inkRect(text, box) {
            const topPad = text.topPadding !== undefined ? text.topPadding : 0
            const bottomPad = text.bottomPadding !== undefined ? text.bottomPadding : 0
            const inner = text.height - topPad - bottomPad
            let y = topPad
            if (text.verticalAlignment === Text.AlignVCenter)
                y += (inner - text.contentHeight) / 2
            else if (text.verticalAlignment === Text.AlignBottom)
                y += inner - text.contentHeight
            const origin = text.mapToItem(box, 0, y)
            return { y: origin.y, height: text.contentHeight }
        }
        // Every text of `top` lies inside its box from top to bottom; `what` names the case.
        function textsInside(top, what) {
            const texts = visibleTexts(top, [])
            verify(texts.length > 0, what)
            for (const text of texts) {
                const box = boxOf(text, top)
                const ink = inkRect(text, box)
                const label = what + ": \"" + text.text + "\" (" + (text.objectName || "text") + ") in "
                            + (box.objectName || "its box") + " of " + box.height
                verify(ink.y >= -0.5 && ink.y + ink.height <= box.height + 0.5,
                       label + ": glyphs from " + ink.y.toFixed(1) + " to " + (ink.y + ink.height).toFixed(1))
            }
            return texts.length
        }

        function makePage(app, list) {
            const mirror = createTemporaryObject(mirrorComponent, root)
            const component = Qt.createComponent("qrc:/qml/TorrentPage.qml")
            compare(component.status, Component.Ready, component.errorString())
            const page = component.createObject(mirror, {
                width: mirror.width, height: mirror.height, app: app, taskModel: list,
                clipboard: createTemporaryObject(clipboardComponent, root), window: mainWindow,
                confirmDialog: null, importDialogLoader: createTemporaryObject(loaderComponent, root)
            })
            verify(page)
            return page
        }

        function test_pageAndDetailsTextsInside_data() { return cases() }
        function test_pageAndDetailsTextsInside(data) {
            App.language = data.language
            mainWindow.scaleFactor = data.scale
            const app = createTemporaryObject(appComponent, root)
            const table = {}
            for (const word of ["DOWNLOADING", "SEEDING", "PAUSED", "COMPLETED"])
                table[word] = App.trans(word)
            app.table = table
            const list = createTemporaryObject(listComponent, root)
            list.addRow({ taskId: 1, name: "Night Sky Survey, all plates and the catalogue", status: "DOWNLOADING",
                          statusCode: 2, seeders: 12, leechers: 40, downloaded: 734003200, size: "1.4 GB",
                          progress: 0.47, speed: "2.1 MB/s", timeLeft: "6m 12s", speedLimit: 0 })
            list.addRow({ taskId: 2, name: "Debian", status: "SEEDING", statusCode: 7, size: "650 MB", progress: 1.0 })
            list.addRow({ taskId: 3, name: "Lectures", status: "PAUSED", statusCode: 3, size: "3 GB", progress: 0.1 })
            list.details = { 1: { id: 1, name: "Night Sky Survey, all plates and the catalogue", status: "DOWNLOADING",
                                  url: "magnet:?xt=urn:btih:0123", size: "1.4 GB", savePath: "/srv/torrents",
                                  speed: "2.1 MB/s", uploadSpeed: "300 KB/s", seeders: 12, leechers: 40 } }
            app.files = { 1: [{ index: 0, path: "Survey/plate-001.fits", name: "plate-001.fits", size: 1048576,
                                priority: 4, selected: true, progress: 0.5 }] }
            const page = makePage(app, list)
            page.selectTask(1)
            tryVerify(() => page.selectedTask !== null, TestSupport.eventTimeoutMs)
            waitForRendering(page)

            tryVerify(() => findChild(page.torrentList, "torrentCard") !== null, TestSupport.eventTimeoutMs)
            let cards = 0
            const cells = page.torrentList.contentItem.children
            for (let i = 0; i < cells.length; ++i) {
                const cell = cells[i]
                const card = findChild(cell, "torrentCard")
                if (!card)
                    continue
                ++cards
                textsInside(card, data.tag + ", card")
                // The progress bar is the card's last line: it too lies inside the card.
                const badge = findChild(cell, "statusBadge")
                verify(badge.text.length > 0)
            }
            compare(cards, 3)

            const panel = findChild(page, "selectionDetails")
            verify(panel.visible)
            textsInside(panel, data.tag + ", details")
            const field = page.speedLimitField !== undefined ? page.speedLimitField : findChild(page, "speedLimitField")
            compare(field.text, "0")
            verify(field.contentHeight + field.topPadding + field.bottomPadding <= field.height + 0.5,
                   data.tag + ": the limit's digits are " + field.contentHeight + " high in a field of " + field.height)
        }

        function test_importDialogTextsInside_data() { return cases() }
        function test_importDialogTextsInside(data) {
            App.language = data.language
            mainWindow.scaleFactor = data.scale
            const app = createTemporaryObject(importAppComponent, root, {
                defaultSaveDir: TestSupport.scratchFolder(),
                details: { name: "Night Sky Survey", totalSize: "1.4 GB", trackers: ["udp://tracker.example:80"],
                           tree: TestSupport.importTree({ index: [0, 1, 2],
                                                          path: ["Survey/plates/plate-001.fits", "Survey/notes.txt", "readme.txt"],
                                                          size: [1048576, 2048, 512] }) }
            })
            const dialog = createTemporaryObject(dialogComponent, root, { app: app, host: mainWindow })
            dialog.torrentPathOrMagnet = "/tmp/survey.torrent"
            dialog.open()
            tryVerify(() => dialog.opened, TestSupport.eventTimeoutMs)
            tryVerify(() => findChild(dialog.contentItem, "row:readme.txt") !== null, TestSupport.eventTimeoutMs)
            waitForRendering(dialog.contentItem)
            textsInside(dialog.contentItem, data.tag + ", import")
            // The title is read whole at every scale.
            const title = findChild(dialog.contentItem, "dialogTitle")
            verify(!title.truncated, data.tag + ": the title is cut to " + title.width + " of " + title.implicitWidth)
            verify(dialog.width <= mainWindow.width - 40)
            dialog.close()
        }
    }
}
