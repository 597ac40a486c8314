import QtQuick
import QtQuick.Controls

// The number box of the settings page's limits: an editable value with "−" and "+" buttons.
SpinBox {
    id: control

    property string unit: ""

    editable: true
    implicitHeight: 38
    implicitWidth: 220
    font.family: Theme.uiFont
    font.pixelSize: 13
    font.bold: true
    opacity: enabled ? 1.0 : 0.45

    contentItem: TextInput {
        text: control.displayText
        font: control.font
        color: Theme.textPrimary
        selectionColor: Theme.accent
        selectedTextColor: Theme.accentText
        horizontalAlignment: Qt.AlignHCenter
        verticalAlignment: Qt.AlignVCenter
        readOnly: !control.editable
        validator: control.validator
        inputMethodHints: Qt.ImhDigitsOnly
        selectByMouse: true
    }

    textFromValue: function(value, locale) { return String(value) + (control.unit ? " " + control.unit : "") }
    valueFromText: function(text, locale) {
        const digits = String(text).replace(/[^0-9]/g, "")
        return digits.length ? Math.min(control.to, Math.max(control.from, parseInt(digits, 10))) : control.value
    }
    validator: RegularExpressionValidator { regularExpression: /[0-9]{0,7}(\s.*)?/ }

    down.indicator: Rectangle {
        x: control.mirrored ? control.width - width : 0
        height: control.height
        width: 38
        radius: 10
        color: control.down.pressed ? Theme.surfaceHover : "transparent"
        Text {
            anchors.centerIn: parent
            text: "−"
            textFormat: Text.PlainText
            font.pixelSize: 18
            font.bold: true
            color: control.value > control.from ? Theme.textPrimary : Theme.textMuted
        }
    }

    up.indicator: Rectangle {
        x: control.mirrored ? 0 : control.width - width
        height: control.height
        width: 38
        radius: 10
        color: control.up.pressed ? Theme.surfaceHover : "transparent"
        Text {
            anchors.centerIn: parent
            text: "+"
            textFormat: Text.PlainText
            font.pixelSize: 18
            font.bold: true
            color: control.value < control.to ? Theme.textPrimary : Theme.textMuted
        }
    }

    background: Rectangle {
        radius: 10
        color: Theme.background
        border.width: 1
        border.color: control.activeFocus ? Theme.accent : Theme.border
    }
}
