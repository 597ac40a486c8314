import QtQuick
import QtQuick.Controls

// The update overlay: the announcement with its release notes, the download with pause, resume
// and cancel, then (where the platform installs in place) the installation and the restart.
// Phases: 0 prompt, 1 downloading, 2 installing, 3 restart required, 4 applying.
ServiceOverlay {
    id: root
    objectName: "updateOverlay"

    property string newVersion: ""
    property int newBuild: 0
    property string downloadUrl: ""
    property string notes: ""
    property int pct: 0
    property string errorMsg: ""
    property int phase: 0
    property int installCounter: 0
    // Only macOS and Windows install in place; elsewhere a verified download hides the overlay.
    property bool installsInPlace: Qt.platform.os === "osx" || Qt.platform.os === "windows"

    function show(version, build, url, body) {
        root.newVersion = version === undefined || version === null ? "" : String(version)
        root.newBuild = build === undefined || build === null ? 0 : Number(build)
        root.downloadUrl = url === undefined || url === null ? "" : String(url)
        root.notes = body === undefined || body === null ? "" : String(body)
        root.phase = 0
        root.pct = 0
        root.errorMsg = ""
        installTimer.stop()
        // Unasked for: the overlay takes the keyboard (Escape, Tab) but no button, so keys
        // meant for something else press nothing here.
        updateButton.focus = false
        root.showOverlay()
    }

    function hide() {
        installTimer.stop()
        root.visible = false
    }

    function startDownload() {
        root.errorMsg = ""
        root.pct = 0
        root.phase = 1
        root.app.downloadAndInstallUpdate(root.downloadUrl)
    }

    readonly property string titleText: root.phase === 4 ? qsTr("Applying update…")
        : root.phase === 3 ? qsTr("Restart Required")
        : root.phase === 2 ? qsTr("Installing update…")
        : qsTr("Update available")

    readonly property string messageText: root.phase === 4 ? qsTr("Tovaro is closing and will reopen on the new version.")
        : root.phase === 3 ? qsTr("Installation is complete. Please restart the application to apply the new version.")
        : root.phase === 2 ? qsTr("Please wait while the update packages are prepared and installed.")
        : root.newBuild > 0
          ? qsTr("A new version of Tovaro (%1 Build %2) is available. You're on V %3 (Build %4).")
                .arg(root.newVersion).arg(root.newBuild).arg(root.app.appVersion).arg(root.app.appBuild)
          : qsTr("A new version of Tovaro (%1) is available. You're on V %2 (Build %3).")
                .arg(root.newVersion).arg(root.app.appVersion).arg(root.app.appBuild)

    readonly property string installStep: root.installCounter < 30 ? qsTr("Preparing installation files… (estimated)")
        : root.installCounter < 70 ? qsTr("Extracting update packages… (estimated)")
        : root.installCounter < 90 ? qsTr("Verifying integrity… (estimated)")
        : qsTr("Finalizing installation…")

    cardMaxWidth: 520
    Keys.onEscapePressed: (event) => {
        event.accepted = true
        if (root.phase === 0)
            root.hide()
    }

    Connections {
        target: root.app
        ignoreUnknownSignals: true
        function onUpdateDownloadProgress(percent) { root.pct = percent }
        function onUpdateDownloadFinished(ok, error) {
            if (!root.visible)
                return
            if (ok) {
                if (root.installsInPlace) {
                    root.installCounter = 0
                    root.phase = 2
                    installTimer.start()
                } else {
                    root.hide()
                }
            } else if (error === "cancelled") {
                root.hide()
            } else {
                root.errorMsg = error
                root.phase = 0
            }
        }
    }

    // The installation phase only shows progress: the verified archive is already on disk.
    Timer {
        id: installTimer
        interval: 30
        repeat: true
        onTriggered: {
            root.installCounter = Math.min(100, root.installCounter + 1)
            if (root.installCounter >= 100) {
                stop()
                root.phase = 3
            }
        }
    }

    Image {
        anchors.horizontalCenter: parent.horizontalCenter
        height: 40
        width: 160
        fillMode: Image.PreserveAspectFit
        source: Theme.isDark ? "qrc:/resources/window_logo_dark.png" : "qrc:/resources/window_logo_light.png"
    }

    Text {
        objectName: "updateTitle"
        width: parent.width
        horizontalAlignment: Text.AlignHCenter
        text: root.titleText
        textFormat: Text.PlainText
        font.family: Theme.uiFont
        font.pixelSize: 18
        font.bold: true
        color: Theme.textPrimary
    }

    Text {
        objectName: "updateMessage"
        width: parent.width
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.WordWrap
        text: root.messageText
        textFormat: Text.PlainText
        font.family: Theme.uiFont
        font.pixelSize: 12
        lineHeight: 1.3
        color: Theme.textSecondary
    }

    // The release notes are not covered by the signature: shown as plain text, never as markup.
    Rectangle {
        width: parent.width
        height: Math.min(110, notesText.implicitHeight + 16)
        visible: root.phase === 0 && root.notes !== ""
        radius: 8
        color: Theme.surface
        border.width: 1
        border.color: Theme.border
        Flickable {
            anchors.fill: parent
            anchors.margins: 8
            clip: true
            contentHeight: notesText.implicitHeight
            boundsBehavior: Flickable.StopAtBounds
            ScrollBar.vertical: ScrollBar {}
            Text {
                id: notesText
                objectName: "updateNotes"
                width: parent.width
                wrapMode: Text.Wrap
                text: root.notes
                textFormat: Text.PlainText
                font.family: Theme.uiFont
                font.pixelSize: 11
                color: Theme.textPrimary
            }
        }
    }

    Text {
        objectName: "updateError"
        width: parent.width
        visible: root.phase === 0 && root.errorMsg !== ""
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.WordWrap
        text: root.errorMsg
        textFormat: Text.PlainText
        font.family: Theme.uiFont
        font.pixelSize: 12
        color: Theme.danger
    }

    // Download and installation progress.
    Column {
        width: parent.width
        spacing: 6
        visible: root.phase === 1 || root.phase === 2
        Rectangle {
            width: parent.width
            height: 8
            radius: 4
            color: Theme.surface
            border.width: 1
            border.color: Theme.border
            Rectangle {
                anchors { left: parent.left; top: parent.top; bottom: parent.bottom }
                width: parent.width * Math.max(0, Math.min(100, root.phase === 2 ? root.installCounter : root.pct)) / 100
                radius: 4
                color: Theme.accent
            }
        }
        Text {
            objectName: "updateProgressText"
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            text: root.phase === 2
                  ? qsTr("Installing…") + " " + root.installCounter + "%"
                  : (root.app.updatePaused === true ? qsTr("Paused") : qsTr("Downloading…")) + " " + root.pct + "%"
            textFormat: Text.PlainText
            font.family: Theme.uiFont
            font.pixelSize: 12
            color: Theme.textSecondary
        }
        Text {
            width: parent.width
            visible: root.phase === 2
            horizontalAlignment: Text.AlignHCenter
            text: root.installStep
            textFormat: Text.PlainText
            font.family: Theme.uiFont
            font.pixelSize: 11
            color: Theme.textMuted
        }
    }

    // Phase 0: Later, Update and check again.
    Row {
        anchors.horizontalCenter: parent.horizontalCenter
        spacing: 12
        visible: root.phase === 0
        ActionButton {
            objectName: "updateLater"
            label: qsTr("Later")
            onClicked: {
                root.app.deferUpdate(root.newVersion)
                root.hide()
            }
        }
        ActionButton {
            id: updateButton
            objectName: "updateStart"
            primary: true
            label: qsTr("Update")
            onClicked: root.startDownload()
        }
        ActionButton {
            objectName: "updateRecheck"
            width: implicitHeight
            label: ""
            onClicked: {
                recheckSpin.restart()
                root.app.checkForUpdates(false)
            }
            Text {
                id: recheckSymbol
                anchors.centerIn: parent
                text: "↻"
                textFormat: Text.PlainText
                font.pixelSize: 16
                color: Theme.textPrimary
                RotationAnimation on rotation {
                    id: recheckSpin
                    running: false
                    from: 0
                    to: 720
                    duration: 2000
                    onStopped: recheckSymbol.rotation = 0
                }
            }
        }
    }

    // Phase 1: pause or resume, cancel.
    Row {
        anchors.horizontalCenter: parent.horizontalCenter
        spacing: 12
        visible: root.phase === 1
        ActionButton {
            objectName: "updatePauseResume"
            label: root.app.updatePaused === true ? qsTr("Resume") : qsTr("Pause")
            onClicked: {
                if (root.app.updatePaused === true)
                    root.app.resumeUpdateDownload()
                else
                    root.app.pauseUpdateDownload()
            }
        }
        ActionButton {
            objectName: "updateCancel"
            danger: true
            label: qsTr("Cancel")
            onClicked: root.app.cancelUpdateDownload()
        }
    }

    // Phase 3: later (the header then offers the restart) or restart now.
    Row {
        anchors.horizontalCenter: parent.horizontalCenter
        spacing: 12
        visible: root.phase === 3
        ActionButton {
            objectName: "updateRestartLater"
            label: qsTr("Later")
            onClicked: {
                root.app.isUpdateRestartPending = true
                root.hide()
            }
        }
        ActionButton {
            objectName: "updateRestart"
            primary: true
            label: qsTr("Restart")
            onClicked: {
                root.phase = 4
                root.app.installAndRestart()
            }
        }
    }
}
