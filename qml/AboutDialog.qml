import QtQuick

// The About card: version, extension state, the project's links, the manual update check and
// the way to the feedback form. Escape (on release) or a click outside the card hides it.
ServiceOverlay {
    id: root
    objectName: "aboutDialog"

    property string checkStatus: ""

    signal feedbackRequested()

    function open() {
        root.checkStatus = ""
        root.showOverlay()
    }

    function hide() { root.visible = false }

    function mainAction() {
        if (root.app.isUpdateRestartPending === true) {
            root.hide()
            root.app.installAndRestart()
        } else if (root.app.updatePending === true) {
            root.hide()
            root.app.checkForUpdates(false)
        } else {
            root.checkStatus = qsTr("Checking…")
            root.app.checkForUpdates(false)
        }
    }

    function openLink(name) {
        const links = root.app.aboutLinks
        const url = links ? links[name] : ""
        if (url)
            root.app.openExternalUrl(url)
    }

    readonly property bool extensionReady: root.app !== null
        && (root.app.isExtensionInstalledOnDisk === true || root.app.isLegacyExtensionInstalledOnDisk === true)

    cardMaxWidth: 460
    keyboardTarget: mainButton
    onOutsideClicked: root.hide()
    Keys.onReleased: (event) => {
        if (event.key === Qt.Key_Escape) {
            event.accepted = true
            root.hide()
        }
    }

    Connections {
        target: root.app
        ignoreUnknownSignals: true
        function onUpdateCheckFinished(found) {
            root.checkStatus = found ? "A new version is available!" : "You're up to date."
        }
        function onUpdateCheckFailed() { root.checkStatus = "Couldn't check for updates." }
    }

    Image {
        anchors.horizontalCenter: parent.horizontalCenter
        width: 76
        height: 76
        sourceSize: Qt.size(152, 152)
        fillMode: Image.PreserveAspectFit
        source: "qrc:/resources/appicon.png"
    }

    Text {
        width: parent.width
        horizontalAlignment: Text.AlignHCenter
        text: "Tovaro"
        textFormat: Text.PlainText
        font.family: Theme.uiFont
        font.pixelSize: 22
        font.bold: true
        color: Theme.textPrimary
    }

    Text {
        objectName: "aboutVersion"
        width: parent.width
        horizontalAlignment: Text.AlignHCenter
        text: "V " + root.app.appVersion + "  ·  Build " + root.app.appBuild
        textFormat: Text.PlainText
        font.family: Theme.uiFont
        font.pixelSize: 12
        color: Theme.textSecondary
    }

    Row {
        anchors.horizontalCenter: parent.horizontalCenter
        spacing: 8
        Text {
            objectName: "aboutExtension"
            anchors.verticalCenter: parent.verticalCenter
            text: root.extensionReady ? "🧩 Extension Ready" : "🧩 Extension Not Ready"
            textFormat: Text.PlainText
            font.family: Theme.uiFont
            font.pixelSize: 12
            font.bold: true
            color: root.extensionReady ? Theme.success : Theme.danger
        }
        Rectangle {
            objectName: "aboutExtensionRefresh"
            width: 24
            height: 24
            radius: 12
            color: refreshMouse.containsMouse ? Theme.surfaceHover : "transparent"
            Text {
                anchors.centerIn: parent
                text: "🔄"
                textFormat: Text.PlainText
                font.pixelSize: 12
            }
            MouseArea {
                id: refreshMouse
                anchors.fill: parent
                hoverEnabled: true
                cursorShape: Qt.PointingHandCursor
                onClicked: {
                    if (typeof root.app.refreshExtensionStatus === "function")
                        root.app.refreshExtensionStatus()
                }
            }
        }
    }

    Rectangle {
        width: parent.width
        height: 1
        color: Theme.border
    }

    Grid {
        id: links
        width: parent.width
        columns: 2
        columnSpacing: 10
        rowSpacing: 10

        Repeater {
            model: [
                { name: "website", icon: "🌐", label: "Website" },
                { name: "releases", icon: "📦", label: "Releases" },
                { name: "chromeExtension", icon: "🧩", label: "Chrome Extension" },
                { name: "firefoxAddon", icon: "🦊", label: "Firefox Extension" },
                { name: "privacyPolicy", icon: "🔒", label: "Privacy Policy" },
                { name: "feedback", icon: "💬", label: "Send Feedback" }
            ]
            delegate: Rectangle {
                required property var modelData
                objectName: "aboutLink_" + modelData.name
                width: (links.width - links.columnSpacing) / 2
                height: 38
                radius: 10
                color: linkMouse.containsMouse ? Theme.surfaceHover : Theme.surface
                border.width: 1
                border.color: Theme.border
                Row {
                    anchors { left: parent.left; leftMargin: 12; verticalCenter: parent.verticalCenter }
                    spacing: 8
                    Text { text: modelData.icon; textFormat: Text.PlainText; font.pixelSize: 14 }
                    Text {
                        text: modelData.label
                        textFormat: Text.PlainText
                        font.family: Theme.uiFont
                        font.pixelSize: 12
                        color: Theme.textPrimary
                    }
                }
                MouseArea {
                    id: linkMouse
                    anchors.fill: parent
                    hoverEnabled: true
                    cursorShape: Qt.PointingHandCursor
                    onClicked: {
                        if (modelData.name === "feedback") {
                            root.hide()
                            root.feedbackRequested()
                        } else {
                            root.openLink(modelData.name)
                        }
                    }
                }
            }
        }
    }

    Text {
        objectName: "aboutStatus"
        width: parent.width
        visible: root.checkStatus !== ""
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.WordWrap
        text: root.checkStatus
        textFormat: Text.PlainText
        font.family: Theme.uiFont
        font.pixelSize: 12
        color: Theme.textSecondary
    }

    Row {
        anchors.horizontalCenter: parent.horizontalCenter
        spacing: 12
        ActionButton {
            id: mainButton
            objectName: "aboutMainButton"
            primary: true
            label: root.app.isUpdateRestartPending === true ? qsTr("Restart Now")
                 : root.app.updatePending === true ? qsTr("Update Now")
                 : qsTr("Check for updates")
            onClicked: root.mainAction()
        }
        ActionButton {
            objectName: "aboutClose"
            label: qsTr("Close")
            onClicked: root.hide()
        }
    }
}
