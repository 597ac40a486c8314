import QtQuick
import QtTest
import "qrc:/qml"

// Scenes of the add-download window after long pastes and of the HOME page searched over a long
// list, in the real main window with the real task list, for screenshots on an X display (run by
// pastesearch.sh); English and Arabic (right to left), classic and glass. For each scene it writes
// "<SHOT_DIR>/<scene>.ready" and waits for "<scene>.done".
Item {
    id: root
    width: 200
    height: 200

    TestCase {
        name: "PasteSearchShots"
        when: windowShown

        readonly property string shotDir: TestSupport.environment("SHOT_DIR")

        function scene(name) {
            verify(TestSupport.writeFile(shotDir + "/" + name + ".ready", ""))
            tryVerify(() => TestSupport.fileExists(shotDir + "/" + name + ".done"), 60000, "no screenshot of " + name)
        }

        function paste(add, text) {
            const field = findChild(add.contentItem, "urlField")
            add.showMultiple(false)
            Clipboard.setText(text)
            field.forceActiveFocus()
            field.selectAll()
            field.paste()
            wait(800)
        }

        function run(language, glass) {
            App.language = language
            Theme.realGlass = glass
            const tag = language + "-" + (glass ? "glass" : "classic")
            const component = Qt.createComponent("qrc:/qml/Main.qml")
            compare(component.status, Component.Ready, component.errorString())
            const win = component.createObject(null)
            win.show()
            tryVerify(() => win.hostedReady, 20000)
            TestSupport.listTasks(root.ids)

            // The HOME page, a search typed letter by letter over the long list.
            win.currentPage = 0
            wait(800)
            const field = findChild(win.contentItem, "searchField")
            field.forceActiveFocus()
            for (const letter of "report-12") {
                field.insert(field.length, letter)
                wait(30)
            }
            wait(1200)
            scene("search-" + tag)
            field.clear()

            // Ten thousand links pasted into the link field: the multiple-links view, to the end.
            const add = win.spawnAddDialog({ isManualAdd: true, urlText: "", filenameText: "", sizeHint: -1,
                                             cookies: "", headers: "" }, 0)
            paste(add, root.links)
            scene("pastelist-" + tag)
            // Back to one link after the list: the name row with its extension.
            paste(add, "http://127.0.0.1:9/long.bin?q=xxxx")
            scene("pasteshort-" + tag)
            // One link of 40,000 characters: it stays whole in the link field.
            paste(add, "http://127.0.0.1:9/long.bin?q=" + "x".repeat(40000))
            scene("pastelong-" + tag)
            // Two links with a line separator between them: two lines.
            paste(add, "http://127.0.0.1:9/one.bin\u2028http://127.0.0.1:9/two.bin")
            scene("pasteseparator-" + tag)
            add.dismiss()
            win.destroy()
            wait(300)
        }

        function test_scenes() {
            App.pledgeAccepted = true
            TestSupport.windowCreated()
            const ids = []
            for (let id = 3000; id > 0; --id)
                ids.push(TestSupport.storeTask({ id: id, name: "report-" + id + ".pdf", status: id % 7 === 0 ? 8 : 7 }))
            root.ids = ids
            const links = []
            for (let i = 1; i <= 10000; ++i)
                links.push("http://127.0.0.1:9/batch/q" + String(i).padStart(5, "0") + ".bin?n=" + i)
            root.links = links.join("\n")
            for (const language of ["en", "ar"]) {
                run(language, false)
                run(language, true)
            }
            App.language = "en"
            Theme.realGlass = false
        }
    }
    property var ids: []
    property string links: ""
}
