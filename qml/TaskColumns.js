.pragma library

// The columns of the HOME list, shared by the header and the cards: preferred widths in pixels
// (the name column takes the free space), the gap between columns, and the distance of the
// first and last column from the list's edges (the scroll bar's side is wider).
var name = 280
var size = 90
var progress = 180
var speed = 90
// Wide enough for the longest caption ("Time Left" in Arabic) at the window's usual scale.
var timeLeft = 100
var status = 110
var actions = 168
var spacing = 12
var sideMargin = 30
var scrollBarSideMargin = 40
// The cards sit this far inside the list; their content another `cardPadding` further in.
var cardInset = 18
var cardScrollBarInset = 28
var cardPadding = 12

// The pixels the fixed columns and their gaps take (everything but the name column).
function fixedWidth() {
    return size + progress + speed + timeLeft + status + actions + 6 * spacing
}
