import QtQuick
import QtQuick.Layouts
import "TaskColumns.js" as Columns

// The column captions above the HOME list, aligned with the cards' columns. The side where the
// list's scroll bar sits (the right, or the left when the layout is mirrored) keeps a wider
// margin; mirroring swaps the margins with the columns.
Item {
    id: root

    // The width of the speed column, as the cards have it.
    property real speedColumnWidth: Columns.speed
    // The widths of the time-left and size columns, as the cards have them.
    property real timeLeftColumnWidth: Columns.timeLeft
    property real sizeColumnWidth: Columns.size
    readonly property real s: (typeof mainWindow !== "undefined" && mainWindow) ? mainWindow.scaleFactor : 1.0

    implicitHeight: 30

    component Caption: Text {
        textFormat: Text.PlainText
        elide: Text.ElideRight
        // Longer captions (other languages) shrink a little before they are cut.
        fontSizeMode: Text.HorizontalFit
        minimumPixelSize: 8 * root.s
        verticalAlignment: Text.AlignVCenter
        horizontalAlignment: Text.AlignLeft
        font.family: Theme.uiFont
        font.pixelSize: 10 * root.s
        font.bold: true
        // Spaced Latin capitals; Arabic letters stay joined.
        font.letterSpacing: App.language === "ar" ? 0 : 0.6
        font.capitalization: Font.AllUppercase
        color: Theme.textMuted
    }

    RowLayout {
        anchors.fill: parent
        anchors.leftMargin: Columns.sideMargin
        anchors.rightMargin: Columns.scrollBarSideMargin
        spacing: Columns.spacing

        Caption {
            objectName: "nameCaption"
            Layout.fillWidth: true
            Layout.preferredWidth: Columns.name
            Layout.minimumWidth: 60
            text: qsTr("Name")
        }
        Caption {
            objectName: "sizeCaption"
            Layout.preferredWidth: root.sizeColumnWidth
            text: qsTr("Size")
        }
        Caption {
            objectName: "progressCaption"
            Layout.preferredWidth: Columns.progress
            text: qsTr("Progress")
        }
        Caption {
            objectName: "speedCaption"
            Layout.preferredWidth: root.speedColumnWidth
            text: qsTr("Speed")
        }
        Caption {
            objectName: "timeLeftCaption"
            Layout.preferredWidth: root.timeLeftColumnWidth
            text: qsTr("Time Left")
        }
        Caption {
            objectName: "statusCaption"
            Layout.preferredWidth: Columns.status
            text: qsTr("Status")
        }
        Caption {
            objectName: "actionsCaption"
            Layout.preferredWidth: Columns.actions
            horizontalAlignment: Text.AlignHCenter
            text: qsTr("Actions")
        }
    }
}
