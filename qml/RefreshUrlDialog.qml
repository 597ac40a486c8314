import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import QtQuick.Window

// The link-refresh dialog: puts the controller into its wait for a fresh link of a download
// (which pauses the task and opens its page in the browser) and closes once a link arrived,
// or lets the user paste one. The main window holds one and calls openDialog.
Window {
    id: root

    property var taskId: -1
    property string currentUrl: ""
    property string filename: ""
    property string errorText: ""
    property bool showManual: false
    // How long the dialog waits for the browser, in milliseconds.
    property int waitInterval: 300000

    // The controller; the tests put a recorder here.
    property var app: App
    readonly property bool mirrored: app.language !== "en"

    function openDialog(id, fn, curUrl, err) {
        taskId = id
        filename = fn === undefined || fn === null ? "" : String(fn)
        currentUrl = curUrl === undefined || curUrl === null ? "" : String(curUrl)
        errorText = err === undefined || err === null ? "" : String(err)
        showManual = false
        manualField.text = ""
        app.startUrlRefreshWaiting(id)
        waitTimeout.restart()
        const area = root.screen
        root.x = area.virtualX + Math.max(0, (area.width - root.width) / 2)
        root.y = area.virtualY + Math.max(0, (area.height - root.height) / 2)
        root.show()
        root.raise()
        root.requestActivate()
        frame.forceActiveFocus()
    }

    function dismiss() {
        waitTimeout.stop()
        if (Number(app.refreshWaitingTaskId) === Number(taskId))
            app.cancelUrlRefreshWaiting()
        root.visible = false
    }

    function commit() {
        const newUrl = manualField.text.trim()
        if (newUrl.length === 0)
            return
        waitTimeout.stop()
        app.refreshTaskUrl(taskId, newUrl)
        dismiss()
    }

    function switchToManual(manual) {
        showManual = manual
        if (manual)
            manualField.forceActiveFocus()
        else
            frame.forceActiveFocus()
    }

    title: qsTr("Refresh Download URL")
    flags: Qt.Window | Qt.FramelessWindowHint | Qt.WindowStaysOnTopHint
    color: "transparent"
    visible: false
    width: 440
    height: showManual ? 210 : 165
    minimumWidth: width
    maximumWidth: width
    minimumHeight: height
    maximumHeight: height

    Component.onCompleted: app.applyWindowDecorations(root)
    onShowManualChanged: app.applyWindowDecorations(root)

    Connections {
        target: Theme
        function onThemeChanged() { root.app.applyWindowDecorations(root) }
    }

    // The controller consumed the wait (a link came and was applied) or it was ended elsewhere.
    Connections {
        target: root.app
        function onRefreshWaitingTaskIdChanged() {
            if (Number(root.app.refreshWaitingTaskId) === 0 && root.visible)
                root.dismiss()
        }
    }

    Timer {
        id: waitTimeout
        objectName: "waitTimeout"
        interval: root.waitInterval
        repeat: false
        onTriggered: {
            if (!root.visible)
                return
            root.app.showNotification(qsTr("Link Refresh Timed Out"),
                                      qsTr("No new download link was received in time. Please try again."))
            root.dismiss()
        }
    }

    component LinkText: Text {
        id: link
        signal clicked()
        textFormat: Text.PlainText
        font.family: Theme.uiFont
        font.pixelSize: 12
        font.underline: linkMouse.containsMouse
        color: Theme.accent
        MouseArea {
            id: linkMouse
            anchors.fill: parent
            hoverEnabled: true
            cursorShape: Qt.PointingHandCursor
            onClicked: link.clicked()
        }
    }

    Rectangle {
        id: frame
        anchors.fill: parent
        radius: 14
        color: Theme.background
        border.width: 1
        border.color: Theme.border
        focus: true
        LayoutMirroring.enabled: root.mirrored
        LayoutMirroring.childrenInherit: true

        Keys.onPressed: (event) => {
            if (event.key === Qt.Key_Escape) {
                event.accepted = true
                root.dismiss()
            } else if (event.key === Qt.Key_Return || event.key === Qt.Key_Enter) {
                event.accepted = true
                if (root.showManual)
                    root.commit()
            }
        }

        ColumnLayout {
            anchors.fill: parent
            anchors.margins: 1
            spacing: 0

            // Title bar: dragging it moves the window.
            Item {
                Layout.fillWidth: true
                Layout.preferredHeight: 40
                MouseArea {
                    anchors.fill: parent
                    onPressed: root.startSystemMove()
                }
                RowLayout {
                    anchors.fill: parent
                    anchors.leftMargin: 14
                    anchors.rightMargin: 8
                    spacing: 8
                    Image {
                        Layout.preferredWidth: 18
                        Layout.preferredHeight: 18
                        source: "qrc:/resources/appicon.png"
                        sourceSize: Qt.size(36, 36)
                        fillMode: Image.PreserveAspectFit
                    }
                    Text {
                        Layout.fillWidth: true
                        text: qsTr("Refresh Download URL")
                        textFormat: Text.PlainText
                        font.family: Theme.uiFont
                        font.pixelSize: 12
                        font.bold: true
                        color: Theme.textPrimary
                        horizontalAlignment: Text.AlignLeft
                        elide: Text.ElideRight
                    }
                    Rectangle {
                        objectName: "closeButton"
                        Layout.preferredWidth: 26
                        Layout.preferredHeight: 26
                        radius: 6
                        color: closeMouse.containsMouse ? Theme.alpha(Theme.danger, 0.85) : "transparent"
                        Text {
                            anchors.centerIn: parent
                            text: "✕"
                            font.pixelSize: 12
                            color: closeMouse.containsMouse ? "#FFFFFF" : Theme.textSecondary
                        }
                        MouseArea {
                            id: closeMouse
                            anchors.fill: parent
                            hoverEnabled: true
                            cursorShape: Qt.PointingHandCursor
                            onClicked: root.dismiss()
                        }
                    }
                }
                Rectangle {
                    anchors.left: parent.left
                    anchors.right: parent.right
                    anchors.bottom: parent.bottom
                    height: 1
                    color: Theme.border
                }
            }

            // Waiting view.
            ColumnLayout {
                objectName: "waitingView"
                visible: !root.showManual
                Layout.fillWidth: true
                Layout.fillHeight: true
                Layout.margins: 16
                spacing: 8

                RowLayout {
                    spacing: 8
                    Rectangle {
                        width: 10
                        height: 10
                        radius: 5
                        color: Theme.accent
                        SequentialAnimation on opacity {
                            running: root.visible && !root.showManual
                            loops: Animation.Infinite
                            NumberAnimation { from: 1.0; to: 0.3; duration: 800 }
                            NumberAnimation { from: 0.3; to: 1.0; duration: 800 }
                        }
                    }
                    Text {
                        text: qsTr("Waiting for the new download link...")
                        textFormat: Text.PlainText
                        font.family: Theme.uiFont
                        font.pixelSize: 13
                        font.bold: true
                        color: Theme.textPrimary
                    }
                }
                Text {
                    Layout.fillWidth: true
                    text: qsTr("Download page opened in browser. Click download there to resume automatically.")
                    textFormat: Text.PlainText
                    wrapMode: Text.WordWrap
                    horizontalAlignment: Text.AlignLeft
                    font.family: Theme.uiFont
                    font.pixelSize: 12
                    color: Theme.textSecondary
                }
                Item { Layout.fillHeight: true }
                RowLayout {
                    Layout.fillWidth: true
                    LinkText {
                        objectName: "manualLink"
                        text: qsTr("Or paste link manually")
                        onClicked: root.switchToManual(true)
                    }
                    Item { Layout.fillWidth: true }
                    ActionButton {
                        objectName: "waitCancelButton"
                        label: qsTr("Cancel")
                        implicitHeight: 30
                        onClicked: root.dismiss()
                    }
                }
            }

            // Manual view.
            ColumnLayout {
                objectName: "manualView"
                visible: root.showManual
                Layout.fillWidth: true
                Layout.fillHeight: true
                Layout.margins: 16
                spacing: 8

                Text {
                    Layout.fillWidth: true
                    text: qsTr("Paste the new URL below to resume download:")
                    textFormat: Text.PlainText
                    horizontalAlignment: Text.AlignLeft
                    font.family: Theme.uiFont
                    font.pixelSize: 12
                    color: Theme.textSecondary
                }
                Rectangle {
                    Layout.fillWidth: true
                    Layout.preferredHeight: 36
                    radius: 8
                    color: Theme.controlBg
                    border.width: 1
                    border.color: manualField.activeFocus ? Theme.accent : Theme.controlBorder
                    TextField {
                        id: manualField
                        objectName: "manualField"
                        anchors.fill: parent
                        anchors.leftMargin: 4
                        anchors.rightMargin: 4
                        placeholderText: qsTr("Paste new URL here...")
                        placeholderTextColor: Theme.textMuted
                        color: Theme.textPrimary
                        selectByMouse: true
                        font.family: Theme.uiFont
                        font.pixelSize: 13
                        horizontalAlignment: TextInput.AlignLeft
                        background: Item {}
                        FieldRightClickMenu {}
                    }
                }
                Item { Layout.fillHeight: true }
                RowLayout {
                    Layout.fillWidth: true
                    spacing: 8
                    LinkText {
                        objectName: "autoLink"
                        text: qsTr("Back to Auto Mode")
                        onClicked: root.switchToManual(false)
                    }
                    Item { Layout.fillWidth: true }
                    ActionButton {
                        objectName: "manualCancelButton"
                        label: qsTr("Cancel")
                        implicitHeight: 30
                        onClicked: root.dismiss()
                    }
                    ActionButton {
                        objectName: "resumeButton"
                        label: qsTr("Resume")
                        primary: true
                        implicitHeight: 30
                        onClicked: root.commit()
                    }
                }
            }
        }
    }
}
