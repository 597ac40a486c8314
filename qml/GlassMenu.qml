import QtQuick
import QtQuick.Controls

// Every context menu of the program: a modal menu on a rounded frosted (glass theme) or
// near-opaque (classic theme) face that fades and grows in when it opens.
Menu {
    id: root

    implicitWidth: 240
    padding: 6
    overlap: 0
    modal: true
    dim: false

    background: Rectangle {
        implicitWidth: 240
        radius: 14
        color: Theme.realGlass ? Theme.glassSurface
                               : (Theme.isDark ? Qt.rgba(0.10, 0.10, 0.10, 0.96) : Qt.rgba(1, 1, 1, 0.97))
        border.width: 1
        border.color: Theme.realGlass ? Theme.border
                                      : (Theme.isDark ? Qt.rgba(1, 1, 1, 0.12) : Qt.rgba(0, 0, 0, 0.10))
    }

    enter: Transition {
        NumberAnimation { property: "opacity"; from: 0.0; to: 1.0; duration: 110 }
        NumberAnimation { property: "scale"; from: 0.95; to: 1.0; duration: 110; easing.type: Easing.OutCubic }
    }
}
