import QtQuick
import Qt5Compat.GraphicalEffects

// The window's content blurred behind a dialog or the pledge.
FastBlur {
    radius: 48
    transparentBorder: false
}
