import QtQuick

// The usage pledge that gates the program. It fills the main window, takes every pointer
// event, swallows Escape and Back and keeps the keyboard focus on its one button: it can only
// be accepted. Its texts are shown in both languages at once and are never translated.
FocusScope {
    id: root

    readonly property bool dark: Theme.isDark

    function accept() {
        App.pledgeAccepted = true
    }

    anchors.fill: parent
    // The texts have fixed sides whatever the interface language.
    LayoutMirroring.enabled: false
    LayoutMirroring.childrenInherit: true

    function takeKeyboard() { acceptButton.forceActiveFocus() }

    onVisibleChanged: if (visible) acceptButton.forceActiveFocus()
    Component.onCompleted: if (visible) acceptButton.forceActiveFocus()

    Keys.onPressed: (event) => {
        // Nothing leaves the pledge: not Escape, not Back, not Tab to what lies behind.
        if (event.key === Qt.Key_Escape || event.key === Qt.Key_Back || event.key === Qt.Key_Tab
                || event.key === Qt.Key_Backtab) {
            event.accepted = true
            acceptButton.forceActiveFocus()
        }
    }

    // Every click, hover and wheel turn stops here.
    MouseArea {
        anchors.fill: parent
        hoverEnabled: true
        acceptedButtons: Qt.AllButtons
        preventStealing: true
        onPressed: (mouse) => {
            mouse.accepted = true
            acceptButton.forceActiveFocus()
        }
        onWheel: (wheel) => { wheel.accepted = true }
    }

    Rectangle {
        anchors.fill: parent
        color: root.dark ? Qt.rgba(0, 0, 0, 0.4) : Qt.rgba(1, 1, 1, 0.4)
    }

    Rectangle {
        id: card
        anchors.centerIn: parent
        width: Math.min(root.width - 40, 580)
        height: content.implicitHeight + 56
        radius: 20
        color: root.dark ? Qt.rgba(0.08, 0.08, 0.12, 0.92) : Qt.rgba(0.98, 0.98, 1.0, 0.95)
        border.width: 1.5
        border.color: root.dark ? Qt.rgba(1, 1, 1, 0.15) : Qt.rgba(0, 0, 0, 0.1)

        Rectangle {
            anchors.fill: parent
            radius: parent.radius
            color: "transparent"
            border.width: 1
            border.color: Theme.accent
            opacity: 0.3
        }

        Column {
            id: content
            anchors { left: parent.left; right: parent.right; top: parent.top; margins: 28 }
            spacing: 20

            Rectangle {
                anchors.horizontalCenter: parent.horizontalCenter
                width: 64
                height: 64
                radius: 32
                color: Theme.alpha(Theme.accent, root.dark ? 0.15 : 0.1)
                Text {
                    anchors.centerIn: parent
                    text: "⚠️"
                    textFormat: Text.PlainText
                    font.pixelSize: 32
                }
            }

            Text {
                width: parent.width
                text: "Commitment — تعهد"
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
                objectName: "arabicPledge"
                width: parent.width
                text: "أُبرّئ ذمّتي أمام الله من نيّتك، وأشترطُ عليك ألّا تستخدم هذا البرنامج فيما حرّم الله؛ فإن فعلتَ فالوِزرُ عليك وحدك."
                textFormat: Text.PlainText
                horizontalAlignment: Text.AlignRight
                wrapMode: Text.WordWrap
                lineHeight: 1.3
                font.family: Theme.uiFont
                font.pixelSize: 16
                font.bold: true
                color: root.dark ? "#FF5252" : "#D32F2F"
            }

            Text {
                objectName: "englishPledge"
                width: parent.width
                text: "Before God, I bear no responsibility for your intentions. I bind you by covenant not to use this program for anything forbidden (Haram); should you do so, the sin rests upon you, and you alone."
                textFormat: Text.PlainText
                horizontalAlignment: Text.AlignLeft
                wrapMode: Text.WordWrap
                lineHeight: 1.25
                font.family: Theme.uiFont
                font.pixelSize: 14
                font.italic: true
                color: Theme.textSecondary
            }

            Item {
                width: 1
                height: 8
            }

            Rectangle {
                id: acceptButton
                objectName: "pledgeButton"
                anchors.horizontalCenter: parent.horizontalCenter
                width: Math.min(360, parent.width)
                height: 60
                radius: 12
                focus: true
                activeFocusOnTab: true
                color: buttonMouse.containsMouse ? Theme.accent : Theme.alpha(Theme.accent, 0.85)

                Behavior on color { ColorAnimation { duration: 150 } }

                Accessible.role: Accessible.Button
                Accessible.name: "I pledge, with God as my witness — أتعهد أمام الله بذلك"
                Accessible.focusable: true
                Accessible.onPressAction: root.accept()

                Keys.onPressed: (event) => {
                    if (event.key === Qt.Key_Return || event.key === Qt.Key_Enter || event.key === Qt.Key_Space) {
                        event.accepted = true
                        if (!event.isAutoRepeat)
                            root.accept()
                    }
                }

                Text {
                    anchors.centerIn: parent
                    width: parent.width - 16
                    text: "أتعهد أمام الله بذلك\nI pledge, with God as my witness"
                    textFormat: Text.PlainText
                    horizontalAlignment: Text.AlignHCenter
                    lineHeight: 1.15
                    font.family: Theme.uiFont
                    font.pixelSize: 14
                    font.bold: true
                    color: "#FFFFFF"
                }

                Rectangle {
                    anchors.fill: parent
                    anchors.margins: 3
                    radius: 9
                    color: "transparent"
                    border.width: 2
                    border.color: "#FFFFFF"
                    visible: acceptButton.activeFocus
                }

                MouseArea {
                    id: buttonMouse
                    anchors.fill: parent
                    hoverEnabled: true
                    cursorShape: Qt.PointingHandCursor
                    onClicked: root.accept()
                }
            }
        }
    }
}
