import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// The confirmation before a torrent task is removed, with the choice to delete its downloaded
// files too; the choice starts unticked every time the dialog opens. "Remove" asks the
// controller to delete the task and reports `removed(taskId)`. Mirrored when the language is
// not English.
Popup {
    id: root
    objectName: "torrentDeleteDialog"

    // The controller and the main window; the tests put stand-ins here.
    property var app: App
    property var host: (typeof mainWindow !== "undefined" && mainWindow) ? mainWindow : null

    property double targetTaskId: -1
    property bool deleteFiles: false
    readonly property real scaleFactor: host && host.scaleFactor ? host.scaleFactor : 1.0

    signal removed(double taskId)

    function remove() {
        const id = targetTaskId
        app.deleteTask(id, deleteFiles)
        removed(id)
        close()
    }

    parent: Overlay.overlay
    modal: true
    focus: true
    closePolicy: Popup.CloseOnEscape
    padding: 0
    width: Math.max(200, Math.min((host ? host.width : (parent ? parent.width : 460)) - 40, 420))
    height: 220

    onAboutToShow: {
        deleteFiles = false
        if (parent) {
            x = Math.round((parent.width - width) / 2)
            y = Math.round((parent.height - height) / 2)
        }
    }

    Overlay.modal: Rectangle { color: Qt.rgba(0, 0, 0, 0.45) }

    background: Rectangle {
        radius: 14
        color: Theme.background
        border.width: 1
        border.color: Theme.border
        GlassCardBackground { radius: 14 }
    }

    contentItem: ColumnLayout {
        spacing: 12
        // Right to left like the import dialog: the overlay does not inherit the window's
        // mirroring, and an unmirrored row would part the box from its Arabic label.
        LayoutMirroring.enabled: root.app.language !== "en"
        LayoutMirroring.childrenInherit: true

        Text {
            Layout.fillWidth: true
            Layout.topMargin: 20
            Layout.leftMargin: 22
            Layout.rightMargin: 22
            text: qsTr("Remove Torrent")
            textFormat: Text.PlainText
            font.family: Theme.uiFont
            font.pixelSize: 16 * root.scaleFactor
            font.bold: true
            color: Theme.textPrimary
            elide: Text.ElideRight
        }
        Text {
            Layout.fillWidth: true
            Layout.leftMargin: 22
            Layout.rightMargin: 22
            text: qsTr("Are you sure you want to remove this torrent from Tovaro?")
            textFormat: Text.PlainText
            wrapMode: Text.WordWrap
            font.family: Theme.uiFont
            font.pixelSize: 12 * root.scaleFactor
            color: Theme.textSecondary
        }
        // The box and its label both toggle the choice.
        Item {
            objectName: "deleteFilesOption"
            Layout.fillWidth: true
            Layout.leftMargin: 22
            Layout.rightMargin: 22
            Layout.preferredHeight: 26
            Accessible.role: Accessible.CheckBox
            Accessible.name: optionLabel.text
            Accessible.checked: root.deleteFiles
            Accessible.onToggleAction: root.deleteFiles = !root.deleteFiles
            RowLayout {
                anchors.fill: parent
                spacing: 10
                Rectangle {
                    objectName: "deleteFilesBox"
                    readonly property string mark: root.deleteFiles ? "✓" : ""
                    Layout.preferredWidth: 18
                    Layout.preferredHeight: 18
                    radius: 5
                    color: root.deleteFiles ? Theme.danger : "transparent"
                    border.width: root.deleteFiles ? 0 : 1
                    border.color: Theme.controlBorder
                    Text {
                        anchors.centerIn: parent
                        text: parent.mark
                        textFormat: Text.PlainText
                        font.pixelSize: 12
                        font.bold: true
                        color: "#FFFFFF"
                    }
                }
                Text {
                    id: optionLabel
                    Layout.fillWidth: true
                    text: qsTr("Also delete downloaded files from disk")
                    textFormat: Text.PlainText
                    font.family: Theme.uiFont
                    font.pixelSize: 12 * root.scaleFactor
                    color: Theme.textPrimary
                    elide: Text.ElideRight
                }
            }
            MouseArea {
                anchors.fill: parent
                cursorShape: Qt.PointingHandCursor
                onClicked: root.deleteFiles = !root.deleteFiles
            }
        }
        Item { Layout.fillHeight: true }
        RowLayout {
            Layout.fillWidth: true
            Layout.leftMargin: 22
            Layout.rightMargin: 22
            Layout.bottomMargin: 18
            spacing: 8
            Item { Layout.fillWidth: true }
            ActionButton {
                objectName: "cancelButton"
                label: qsTr("Cancel")
                onClicked: root.close()
            }
            ActionButton {
                objectName: "removeButton"
                label: qsTr("Remove")
                primary: true
                onClicked: root.remove()
            }
        }
    }
}
