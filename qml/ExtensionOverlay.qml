import QtQuick

// The prompt for the browser extension: asks for one when none is known, or says the local
// port could not be opened. It fills the main window, dims it, swallows the clicks outside its
// card and holds the keyboard focus while shown. Every button but the Safari one (shown only
// where Safari exists) and Escape note that the user dismissed it.
FocusScope {
    id: root

    // The controller; tests put a recording stand-in here.
    property var app: App
    // Where Safari exists; never here, so the Safari button and text stay out.
    property bool safariAvailable: Qt.platform.os === "osx"
    readonly property bool bindFailed: root.app.ipcBindFailed === true
    readonly property var links: root.app.aboutLinks || ({})
    readonly property string chromeStoreUrl: root.links.chromeExtension || ""
    readonly property string firefoxAddonUrl: root.links.firefoxAddon || ""
    readonly property bool dark: Theme.isDark

    // Whether the overlay may take the keyboard when it is shown (see GlassConfirmDialog).
    property bool keyboardAllowed: true

    function takeKeyboard() { root.forceActiveFocus() }

    function show() {
        visible = true
        if (root.keyboardAllowed)
            root.takeKeyboard()
    }

    function hide() {
        visible = false
    }

    function dismiss() {
        root.app.storeInstalledPromptDismissed = true
        hide()
    }

    function openStorePage(url) {
        if (url !== "")
            root.app.openExternalUrl(url)
        dismiss()
    }

    function openSafariSettings() {
        root.app.openSafariExtensionSettings()
        hide()
    }

    visible: false
    anchors.fill: parent
    focus: visible

    Keys.onReleased: (event) => {
        if (event.key === Qt.Key_Escape) {
            event.accepted = true
            root.dismiss()
        }
    }

    // The scrim: every click, hover and wheel turn outside the card stops here.
    MouseArea {
        anchors.fill: parent
        hoverEnabled: true
        acceptedButtons: Qt.AllButtons
        onWheel: (wheel) => { wheel.accepted = true }
    }

    Rectangle {
        anchors.fill: parent
        color: root.dark ? Qt.rgba(0, 0, 0, 0.4) : Qt.rgba(1, 1, 1, 0.4)
    }

    Rectangle {
        id: card
        objectName: "extensionCard"
        anchors.centerIn: parent
        width: Math.min(500, root.width - 40)
        height: content.implicitHeight + 56
        radius: 20
        color: root.dark ? Qt.rgba(0.08, 0.08, 0.12, 0.92) : Qt.rgba(0.98, 0.98, 1.0, 0.95)
        border.width: 1.5
        border.color: root.dark ? Qt.rgba(1, 1, 1, 0.15) : Qt.rgba(0, 0, 0, 0.1)

        GlassCardBackground { radius: card.radius }

        // Clicks on the card do not reach the scrim.
        MouseArea {
            anchors.fill: parent
            acceptedButtons: Qt.AllButtons
        }

        Column {
            id: content
            anchors { left: parent.left; right: parent.right; top: parent.top; margins: 28 }
            spacing: 18

            Rectangle {
                anchors.horizontalCenter: parent.horizontalCenter
                width: 64
                height: 64
                radius: 32
                color: Theme.alpha(root.bindFailed ? Theme.danger : Theme.accent, root.dark ? 0.15 : 0.1)
                Text {
                    objectName: "extensionIcon"
                    anchors.centerIn: parent
                    text: root.bindFailed ? "⚠️" : "🧩"
                    textFormat: Text.PlainText
                    // The colour font, or the warning sign falls back to a black outline.
                    font.family: "Noto Color Emoji"
                    font.pixelSize: 32
                }
            }

            Text {
                objectName: "extensionTitle"
                width: parent.width
                text: root.bindFailed ? qsTr("Browser Integration Unavailable") : qsTr("Browser Extension Required")
                textFormat: Text.PlainText
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.WordWrap
                font.family: Theme.uiFont
                font.pixelSize: 18
                font.bold: true
                color: Theme.textPrimary
            }

            Rectangle {
                width: parent.width
                height: 1
                color: Theme.border
            }

            Text {
                objectName: "extensionMessage"
                width: parent.width
                text: root.bindFailed
                      ? qsTr("Port 17832 is already in use, so the browser extension can't reach the app. Please close any other copy of Tovaro and restart.")
                      : root.safariAvailable
                        ? qsTr("To improve video downloads and link interception, turn on the browser extension. The Safari extension is already included with the app — just enable it.")
                        : qsTr("To improve video downloads and link interception, install the browser extension")
                textFormat: Text.PlainText
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.WordWrap
                lineHeight: 1.3
                font.family: Theme.uiFont
                font.pixelSize: 14
                color: Theme.textSecondary
            }

            Flow {
                id: buttons
                anchors.horizontalCenter: parent.horizontalCenter
                width: Math.min(parent.width, implicitButtonsWidth)
                spacing: 10
                readonly property real implicitButtonsWidth: {
                    let sum = 0
                    let count = 0
                    for (let i = 0; i < children.length; ++i) {
                        if (children[i].visible) {
                            sum += children[i].width
                            ++count
                        }
                    }
                    return sum + Math.max(0, count - 1) * spacing
                }

                ActionButton {
                    objectName: "extensionFirstButton"
                    label: root.bindFailed ? qsTr("Ok") : qsTr("Not Now")
                    primary: root.bindFailed
                    onClicked: root.dismiss()
                }
                ActionButton {
                    objectName: "extensionChromeButton"
                    visible: !root.bindFailed
                    primary: true
                    label: "🧩 " + qsTr("Chrome")
                    onClicked: root.openStorePage(root.chromeStoreUrl)
                }
                ActionButton {
                    objectName: "extensionFirefoxButton"
                    visible: !root.bindFailed
                    primary: true
                    label: "🦊 " + qsTr("Firefox")
                    onClicked: root.openStorePage(root.firefoxAddonUrl)
                }
                ActionButton {
                    objectName: "extensionSafariButton"
                    visible: !root.bindFailed && root.safariAvailable
                    primary: true
                    label: "🧭 " + qsTr("Safari")
                    onClicked: root.openSafariSettings()
                }
            }
        }
    }
}
