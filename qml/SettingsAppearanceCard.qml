import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// The settings page's appearance card: the classic or glass theme, the application icon (macOS),
// the glass styles and wallpapers (glass theme), and the card outline colours (classic theme).
PageCard {
    id: appearance
    title: qsTr("Appearance")
    spacing: 14

    readonly property bool macOS: Qt.platform.os === "osx"

    readonly property var glassStyles: [
        { name: "normal", label: qsTr("Crystal Glass"), description: qsTr("Adapts to system theme"), colors: ["#2c3e50", "#ececec"], emoji: "🌓", ring: "" },
        { name: "dark_clear", label: qsTr("Obsidian Glass"), description: qsTr("Deep dark frosted paneling"), colors: ["#08090f", "#10111a"], emoji: "🌑", ring: "" },
        { name: "deep_blue", label: qsTr("Sapphire Glass"), description: qsTr("Subtle navy-tinted glass"), colors: ["#080a14", "#0e1220"], emoji: "🔵", ring: "#385cd2" },
        { name: "deep_purple", label: qsTr("Amethyst Glass"), description: qsTr("Subtle amethyst-tinted glass"), colors: ["#0e0816", "#180a1a"], emoji: "🟣", ring: "#a82e96" },
        { name: "glass", label: qsTr("Royal Glass"), description: qsTr("Amethyst glass & gold borders"), colors: ["#10081e", "#FFD700"], emoji: "👑", ring: "#FFD700" }
    ]
    readonly property var wallpapers: [
        { name: "fluid", label: qsTr("Fluorite Glass"), description: qsTr("Liquid gold dusk flow"), colors: ["#2b1f4d", "#141f36", "#411d31"], ring: "#FFD700" },
        { name: "sunset", label: qsTr("Amber Glass"), description: qsTr("Warm amber sunset twilight"), colors: ["#f39c12", "#d35400", "#c0392b"], ring: "#ff9f0a" },
        { name: "sahara", label: qsTr("Sunstone Glass"), description: qsTr("Terracotta & teal dunes"), colors: ["#f4a261", "#e76f51", "#2a9d8f"], ring: "#e76f51" },
        { name: "forest", label: qsTr("Emerald Glass"), description: qsTr("Rich vivid green woods"), colors: ["#11998e", "#38ef7d", "#0a3d30"], ring: "#2ecc71" },
        { name: "nordic", label: qsTr("Aquamarine Glass"), description: qsTr("Cool glacial ice currents"), colors: ["#4facfe", "#00f2fe", "#1b2d3d"], ring: "#29b6f6" },
        { name: "nord", label: qsTr("Nordic Frost"), description: qsTr("Earthy slate & cool frost blue"), colors: ["#88c0d0", "#81a1c1", "#2e3440"], ring: "#88c0d0" },
        { name: "cherry", label: qsTr("Ruby Glass"), description: qsTr("Deep crimson ruby glow"), colors: ["#e91e63", "#880e4f", "#3b0922"], ring: "#e91e63" },
        { name: "nebula", label: qsTr("Tanzanite Glass"), description: qsTr("Cosmic purple tanzanite glow"), colors: ["#da70d6", "#8a2be2", "#0f0c1b"], ring: "#c084fc" },
        { name: "indigo", label: qsTr("Lapis Glass"), description: qsTr("Royal blue lapis lazuli"), colors: ["#3f51b5", "#1a237e", "#0d1b2a"], ring: "#5c6bc0" },
        { name: "catppuccin", label: qsTr("Catppuccin Glass"), description: qsTr("Soothing pastel lavender flow"), colors: ["#cba6f7", "#89b4fa", "#1e1e2e"], ring: "#cba6f7" },
        { name: "coal", label: qsTr("Onyx Glass"), description: qsTr("Matte carbon onyx flow"), colors: ["#434343", "#222222", "#0d0d0d"], ring: "#8e8e93" }
    ]
    readonly property var outlineColors: [
        { color: "#007BFF", label: qsTr("Default Blue") }, { color: "#00CDAC", label: qsTr("Teal") },
        { color: "#2ECC71", label: qsTr("Green") }, { color: "#AB47BC", label: qsTr("Purple") },
        { color: "#E91E63", label: qsTr("Ruby") }, { color: "#FF9F0A", label: qsTr("Orange") },
        { color: "#FFD700", label: qsTr("Gold") }, { color: "#29B6F6", label: qsTr("Glacial Blue") },
        { color: "#88C0D0", label: qsTr("Nordic Frost") }, { color: "#8E8E93", label: qsTr("Onyx") },
        { color: "#CBA6F7", label: qsTr("Lavender") }, { color: "#E76F51", label: qsTr("Sunstone") }
    ]

    // The wallpaper names the theme manager reads as current ones.
    function currentWallpaper(name) {
        const renames = { "citrus": "sunset", "aurora": "forest", "oceanic": "forest",
                          "lavender": "nebula", "sakura": "cherry", "monochrome": "coal" }
        return renames[name] !== undefined ? renames[name] : name
    }

    // "#" and 3 or 6 hexadecimal digits, surrounding spaces ignored.
    function isHexColor(text) {
        return /^#([0-9a-fA-F]{3}|[0-9a-fA-F]{6})$/.test(String(text).trim())
    }

    function applyCustomColor(text) {
        if (isHexColor(text))
            Theme.setOutlineColor(String(text).trim())
    }

    component Swatch: Item {
        id: swatch
        property var colors: []
        property string emoji: ""
        property bool selected: false
        property color ringColor: Theme.accent
        property string tip: ""
        property real outer: 44
        property real inner: 34
        signal picked()
        width: outer * appearance.s
        height: outer * appearance.s
        Accessible.role: Accessible.RadioButton
        Accessible.name: tip
        Accessible.checked: selected
        Rectangle {
            anchors.fill: parent
            radius: width / 2
            color: "transparent"
            border.width: 2 * appearance.s
            border.color: swatch.ringColor
            visible: swatch.selected
        }
        Rectangle {
            anchors.centerIn: parent
            width: swatch.inner * appearance.s
            height: width
            radius: width / 2
            gradient: Gradient {
                orientation: Gradient.Horizontal
                GradientStop { position: 0.0; color: swatch.colors[0] }
                GradientStop { position: 0.5; color: swatch.colors.length > 1 ? swatch.colors[1] : swatch.colors[0] }
                GradientStop { position: 1.0; color: swatch.colors.length > 2 ? swatch.colors[2] : (swatch.colors.length > 1 ? swatch.colors[1] : swatch.colors[0]) }
            }
            Text {
                anchors.centerIn: parent
                visible: swatch.emoji.length > 0
                text: swatch.emoji
                textFormat: Text.PlainText
                font.pixelSize: 14 * appearance.s
            }
        }
        MouseArea {
            id: swatchMouse
            anchors.fill: parent
            hoverEnabled: true
            cursorShape: Qt.PointingHandCursor
            onClicked: swatch.picked()
        }
        ToolTip.visible: swatchMouse.containsMouse && tip.length > 0
        ToolTip.delay: 300
        ToolTip.text: tip
    }

    component ChoiceCard: Rectangle {
        id: choice
        property string emoji: ""
        property string title: ""
        property string description: ""
        property bool chosen: false
        signal picked()
        implicitHeight: 96 * appearance.s
        radius: 12
        color: chosen ? Theme.alpha(Theme.accent, 0.08) : Theme.background
        border.width: chosen ? 2 : 1
        border.color: chosen ? Theme.accent : Theme.border
        Behavior on color { ColorAnimation { duration: 150 } }
        Behavior on border.color { ColorAnimation { duration: 150 } }
        Accessible.role: Accessible.RadioButton
        Accessible.name: title
        Accessible.checked: chosen
        RowLayout {
            anchors { fill: parent; margins: 14 }
            spacing: 12
            Text {
                text: choice.emoji
                textFormat: Text.PlainText
                font.pixelSize: 24 * appearance.s
            }
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 4
                Text {
                    Layout.fillWidth: true
                    text: choice.title
                    textFormat: Text.PlainText
                    font.family: Theme.uiFont
                    font.pixelSize: 13 * appearance.s
                    font.bold: true
                    color: choice.chosen ? Theme.accent : Theme.textPrimary
                    elide: Text.ElideRight
                }
                SettingsDescription {
                    text: choice.description
                    maximumLineCount: 3
                    elide: Text.ElideRight
                }
            }
        }
        MouseArea {
            anchors.fill: parent
            cursorShape: Qt.PointingHandCursor
            onClicked: choice.picked()
        }
    }

    Text {
        text: qsTr("Theme Preset")
        textFormat: Text.PlainText
        font.family: Theme.uiFont
        font.pixelSize: 13 * appearance.s
        font.bold: true
        color: Theme.textPrimary
    }
    RowLayout {
        Layout.fillWidth: true
        spacing: 12
        ChoiceCard {
            objectName: "classicPreset"
            Layout.fillWidth: true
            Layout.preferredWidth: 1
            emoji: "🎨"
            title: qsTr("Classic Theme")
            description: qsTr("Solid flat backgrounds with high contrast and clean, traditional layouts.")
            chosen: !Theme.realGlass
            onPicked: Theme.realGlass = false
        }
        ChoiceCard {
            objectName: "glassPreset"
            Layout.fillWidth: true
            Layout.preferredWidth: 1
            emoji: "✨"
            title: qsTr("Glass Theme")
            description: qsTr("Frosted translucent glass layouts overlaying dynamic harmonious gradients.")
            chosen: Theme.realGlass
            onPicked: Theme.realGlass = true
        }
    }

    // The application icon: macOS only.
    ColumnLayout {
        visible: appearance.macOS
        Layout.fillWidth: true
        spacing: 8
        Text {
            text: qsTr("App Icon")
            textFormat: Text.PlainText
            font.family: Theme.uiFont
            font.pixelSize: 13 * appearance.s
            font.bold: true
            color: Theme.textPrimary
        }
        Row {
            spacing: 10
            Repeater {
                model: [{ mode: "auto", label: qsTr("Auto") }, { mode: "light", label: qsTr("Light") }, { mode: "dark", label: qsTr("Dark") }]
                delegate: Rectangle {
                    required property var modelData
                    readonly property bool chosen: App.appIconMode === modelData.mode
                    width: 90
                    height: 34
                    radius: 8
                    color: chosen ? Theme.alpha(Theme.accent, 0.12) : Theme.background
                    border.width: chosen ? 2 : 1
                    border.color: chosen ? Theme.accent : Theme.border
                    Text {
                        anchors.centerIn: parent
                        text: parent.modelData.label
                        textFormat: Text.PlainText
                        font.family: Theme.uiFont
                        font.pixelSize: 12
                        font.bold: true
                        color: Theme.textPrimary
                    }
                    MouseArea {
                        anchors.fill: parent
                        onClicked: App.appIconMode = parent.modelData.mode
                    }
                }
            }
        }
        SettingsDescription { text: qsTr("“Auto” follows the macOS light/dark appearance. Choose Light or Dark to force the Dock icon.") }
    }

    // Glass styles and wallpapers: glass theme only.
    ColumnLayout {
        objectName: "glassPresets"
        visible: Theme.realGlass
        Layout.fillWidth: true
        spacing: 8
        Text {
            text: qsTr("Glass Style Presets")
            textFormat: Text.PlainText
            font.family: Theme.uiFont
            font.pixelSize: 13 * appearance.s
            font.bold: true
            color: Theme.textPrimary
        }
        Flow {
            Layout.fillWidth: true
            spacing: 10
            Repeater {
                model: appearance.glassStyles
                delegate: Swatch {
                    required property var modelData
                    objectName: "style_" + modelData.name
                    colors: modelData.colors
                    emoji: modelData.emoji
                    tip: modelData.label + " - " + modelData.description
                    ringColor: modelData.ring.length > 0 ? modelData.ring : Theme.accent
                    selected: Theme.realGlassStyle === modelData.name
                    onPicked: Theme.realGlassStyle = modelData.name
                }
            }
            Repeater {
                model: appearance.wallpapers
                delegate: Swatch {
                    required property var modelData
                    objectName: "wallpaper_" + modelData.name
                    colors: modelData.colors
                    tip: modelData.label + " - " + modelData.description
                    ringColor: modelData.ring
                    selected: Theme.realGlassStyle === "gstyle"
                              && appearance.currentWallpaper(Theme.gstyleWallpaper) === modelData.name
                    onPicked: {
                        Theme.realGlassStyle = "gstyle"
                        Theme.gstyleWallpaper = modelData.name
                    }
                }
            }
        }
    }

    // Outline colours: classic theme only.
    ColumnLayout {
        objectName: "outlineColors"
        visible: !Theme.realGlass
        Layout.fillWidth: true
        spacing: 10
        SettingsSwitchRow {
            objectName: "outlineRow"
            title: qsTr("Classic Outline Colors")
            description: qsTr("Enable Card Outlines")
            accessibleName: qsTr("Enable Card Outlines")
            checked: Theme.outlineEnabled
            onToggled: (value) => Theme.setOutlineEnabled(value)
        }
        Flow {
            visible: Theme.outlineEnabled
            Layout.fillWidth: true
            spacing: 8
            Repeater {
                model: appearance.outlineColors
                delegate: Swatch {
                    required property var modelData
                    objectName: "outline_" + modelData.color
                    outer: 40
                    inner: 30
                    colors: [modelData.color]
                    tip: modelData.label
                    ringColor: modelData.color
                    selected: String(Theme.outlineColorHex).toLowerCase() === modelData.color.toLowerCase()
                    onPicked: {
                        Theme.setOutlineColor(modelData.color)
                        customColorField.text = modelData.color
                    }
                }
            }
        }
        RowLayout {
            visible: Theme.outlineEnabled
            Layout.fillWidth: true
            spacing: 10
            Text {
                text: qsTr("Custom Color (HEX):")
                textFormat: Text.PlainText
                font.family: Theme.uiFont
                font.pixelSize: 12 * appearance.s
                color: Theme.textSecondary
            }
            TextField {
                id: customColorField
                objectName: "customColorField"
                Layout.preferredWidth: 140
                text: Theme.outlineColorHex
                color: Theme.textPrimary
                font.family: Theme.uiFont
                font.pixelSize: 13
                selectByMouse: true
                background: Rectangle {
                    radius: 8
                    color: Theme.background
                    border.width: 1
                    border.color: customColorField.activeFocus ? Theme.accent : Theme.border
                }
                onEditingFinished: appearance.applyCustomColor(text)
                FieldRightClickMenu {}
            }
            Rectangle {
                objectName: "customColorPreview"
                Layout.preferredWidth: 26
                Layout.preferredHeight: 26
                radius: 13
                border.width: 1
                border.color: Theme.border
                color: appearance.isHexColor(customColorField.text) ? customColorField.text.trim() : "transparent"
            }
            ActionButton {
                objectName: "applyColorButton"
                label: qsTr("Apply")
                primary: true
                onClicked: appearance.applyCustomColor(customColorField.text)
            }
            Item { Layout.fillWidth: true }
        }
    }
}
