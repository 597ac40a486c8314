/*
 * Draws the interface's images in memory and serves them to QML by id. A line icon goes from
 * requestImage, which parses the id, to draw, which has drawKind build a path on a 16 x 16 grid
 * and strokes it scaled to the wanted size. A glow goes from its own requestImage to a draw that
 * computes each pixel of a small nine-patch, with border and draw sharing one ramp formula so that
 * their sizes agree. The providers keep no state between requests.
 */
#include "interfaceimages.h"

#include <QColor>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QQmlEngine>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

namespace {

constexpr qreal kPi = std::numbers::pi;

// A 2D-canvas path (the drawings are written in the canvas's terms on a 16 x 16 grid: angles in
// radians, growing clockwise on screen).
class CanvasPath
{
public:
    void moveTo(qreal x, qreal y) { m_path.moveTo(x, y); }
    void lineTo(qreal x, qreal y) { m_path.lineTo(x, y); }
    void rect(qreal x, qreal y, qreal w, qreal h)
    {
        m_path.moveTo(x, y);
        m_path.lineTo(x + w, y);
        m_path.lineTo(x + w, y + h);
        m_path.lineTo(x, y + h);
        m_path.closeSubpath();
    }
    void closePath() { m_path.closeSubpath(); }
    // A line from the current point to the arc's start, then the arc.
    void arc(qreal cx, qreal cy, qreal r, qreal start, qreal end, bool anticlockwise = false)
    {
        // The sweep is measured in the drawing direction and folded into 0 to 2 pi: clockwise from
        // pi to 0 gives -pi, which becomes pi, a half circle.
        qreal sweep = anticlockwise ? start - end : end - start;
        // A full turn is caught before the folding, which would reduce 2 pi to 0 and make the
        // circle vanish.
        if (sweep >= 2 * kPi)
            sweep = 2 * kPi;
        else
            sweep = std::fmod(std::fmod(sweep, 2 * kPi) + 2 * kPi, 2 * kPi);
        const QRectF box(cx - r, cy - r, 2 * r, 2 * r);
        // Qt's arcs take degrees growing anticlockwise, so the signs flip: a start of pi / 2, the
        // bottom on screen, becomes -90.
        const qreal startDegrees = -start * 180 / kPi;
        const qreal sweepDegrees = (anticlockwise ? sweep : -sweep) * 180 / kPi;
        // arcTo draws a line from the current point, which in an empty path is (0, 0). Of the
        // drawings here only "power" begins with an arc.
        if (m_path.elementCount() == 0)
            m_path.arcMoveTo(box, startDegrees);
        m_path.arcTo(box, startDegrees, sweepDegrees);
    }
    const QPainterPath &path() const { return m_path; }

private:
    QPainterPath m_path;
};

// The drawing of `kind`; `filled` tells whether it is filled as well as stroked.
bool drawKind(const QString &kind, CanvasPath &p, bool &filled)
{
    // Reset here, so that only "pause" and "play" have to set it.
    filled = false;
    if (kind == QLatin1String("plus")) {
        p.moveTo(8, 3); p.lineTo(8, 13);
        p.moveTo(3, 8); p.lineTo(13, 8);
    } else if (kind == QLatin1String("tray")) {
        p.moveTo(8, 2); p.lineTo(8, 10);
        p.moveTo(4.5, 6.5); p.lineTo(8, 10); p.lineTo(11.5, 6.5);
        p.moveTo(2, 10); p.lineTo(2, 14); p.lineTo(14, 14); p.lineTo(14, 10);
    } else if (kind == QLatin1String("calendar")) {
        p.rect(2, 3.5, 12, 10.5);
        p.moveTo(2, 7); p.lineTo(14, 7);
        p.moveTo(5, 2); p.lineTo(5, 5);
        p.moveTo(11, 2); p.lineTo(11, 5);
    } else if (kind == QLatin1String("gear")) {
        // Eight teeth, 45 degrees apart, from radius 4.6 to 6.6, just outside the ring of radius
        // 4.4 drawn next. Tooth 2 runs straight down from (8, 12.6) to (8, 14.6).
        for (int i = 0; i < 8; ++i) {
            const qreal a = i * kPi / 4;
            p.moveTo(8 + std::cos(a) * 4.6, 8 + std::sin(a) * 4.6);
            p.lineTo(8 + std::cos(a) * 6.6, 8 + std::sin(a) * 6.6);
        }
        // The circle's own start at angle 0, x = 8 + 4.4; without this move the arc would begin
        // with a line from the last tooth.
        p.moveTo(12.4, 8);
        p.arc(8, 8, 4.4, 0, 2 * kPi);
        p.moveTo(10, 8);
        p.arc(8, 8, 2, 0, 2 * kPi);
    } else if (kind == QLatin1String("magnet")) {
        p.moveTo(3.5, 2.5); p.lineTo(3.5, 8.5);
        // Anticlockwise from the left end through the bottom at (8, 13) to (12.5, 8.5), where the
        // right arm goes up.
        p.arc(8, 8.5, 4.5, kPi, 0, true);
        p.lineTo(12.5, 2.5);
        p.moveTo(3.5, 5); p.lineTo(6, 5);
        p.moveTo(10, 5); p.lineTo(12.5, 5);
        p.moveTo(6, 2.5); p.lineTo(6, 8.5);
        p.arc(8, 8.5, 2, kPi, 0, true);
        p.lineTo(10, 2.5);
    } else if (kind == QLatin1String("scissors")) {
        p.moveTo(6.5, 11.5);
        p.arc(4.5, 11.5, 2, 0, 2 * kPi);
        p.moveTo(13.5, 11.5);
        p.arc(11.5, 11.5, 2, 0, 2 * kPi);
        p.moveTo(6, 10); p.lineTo(12, 2);
        p.moveTo(10, 10); p.lineTo(4, 2);
    } else if (kind == QLatin1String("square")) {
        p.rect(3.5, 3.5, 9, 9);
    } else if (kind == QLatin1String("trash")) {
        p.moveTo(2.5, 4.5); p.lineTo(13.5, 4.5);
        p.moveTo(6, 4.5); p.lineTo(6, 2.5); p.lineTo(10, 2.5); p.lineTo(10, 4.5);
        p.moveTo(4, 4.5); p.lineTo(4.8, 14); p.lineTo(11.2, 14); p.lineTo(12, 4.5);
        p.moveTo(6.8, 7); p.lineTo(6.8, 11.5);
        p.moveTo(9.2, 7); p.lineTo(9.2, 11.5);
    } else if (kind == QLatin1String("tick")) {
        p.moveTo(14.5, 8);
        p.arc(8, 8, 6.5, 0, 2 * kPi);
        p.moveTo(5, 8.2); p.lineTo(7.2, 10.4); p.lineTo(11, 5.8);
    } else if (kind == QLatin1String("cross")) {
        p.moveTo(14.5, 8);
        p.arc(8, 8, 6.5, 0, 2 * kPi);
        p.moveTo(5.6, 5.6); p.lineTo(10.4, 10.4);
        p.moveTo(10.4, 5.6); p.lineTo(5.6, 10.4);
    } else if (kind == QLatin1String("chevron")) {
        p.moveTo(3.5, 6); p.lineTo(8, 10.5); p.lineTo(12.5, 6);
    } else if (kind == QLatin1String("minimize")) {
        p.moveTo(3, 8); p.lineTo(13, 8);
    } else if (kind == QLatin1String("maximize")) {
        p.rect(3, 3, 10, 10);
    } else if (kind == QLatin1String("restore")) {
        p.rect(3, 5.5, 7.5, 7.5);
        // Only the visible edges of the window behind: the line starts on the front window's top
        // edge and ends on its right edge at (10.5, 10.5).
        p.moveTo(5.5, 5.5); p.lineTo(5.5, 3); p.lineTo(13, 3); p.lineTo(13, 10.5); p.lineTo(10.5, 10.5);
    } else if (kind == QLatin1String("close")) {
        p.moveTo(3.5, 3.5); p.lineTo(12.5, 12.5);
        p.moveTo(12.5, 3.5); p.lineTo(3.5, 12.5);
    } else if (kind == QLatin1String("pause")) {
        p.rect(4, 3, 2.6, 10);
        p.rect(9.4, 3, 2.6, 10);
        filled = true;
    } else if (kind == QLatin1String("play")) {
        p.moveTo(4.5, 2.8); p.lineTo(13, 8); p.lineTo(4.5, 13.2);
        p.closePath();
        filled = true;
    } else if (kind == QLatin1String("gauge") || kind == QLatin1String("gauge-limited")) {
        p.moveTo(2, 11.5);
        // Clockwise, so this is the upper half: from (2, 11.5) over (8, 5.5) to (14, 11.5).
        p.arc(8, 11.5, 6, kPi, 0, false);
        p.moveTo(8, 11.5);
        // The needle leans right for "gauge" and mirrored to the left for "gauge-limited".
        if (kind == QLatin1String("gauge"))
            p.lineTo(12, 7.2);
        else
            p.lineTo(4, 7.2);
        p.moveTo(9, 11.5);
        p.arc(8, 11.5, 1, 0, 2 * kPi);
    } else if (kind == QLatin1String("document")) {
        p.moveTo(3.5, 1.8); p.lineTo(9.5, 1.8); p.lineTo(12.5, 4.8); p.lineTo(12.5, 14.2);
        p.lineTo(3.5, 14.2); p.closePath();
        p.moveTo(9.5, 1.8); p.lineTo(9.5, 4.8); p.lineTo(12.5, 4.8);
        p.moveTo(5.8, 8.2); p.lineTo(10.2, 8.2);
        p.moveTo(5.8, 10.8); p.lineTo(10.2, 10.8);
    } else if (kind == QLatin1String("folder")) {
        p.moveTo(1.8, 4); p.lineTo(6, 4); p.lineTo(7.4, 5.6); p.lineTo(14.2, 5.6);
        p.lineTo(14.2, 13.2); p.lineTo(1.8, 13.2); p.closePath();
        p.moveTo(1.8, 7.6); p.lineTo(14.2, 7.6);
    } else if (kind == QLatin1String("arrow-down")) {
        p.moveTo(8, 2.5); p.lineTo(8, 13);
        p.moveTo(3.5, 8.5); p.lineTo(8, 13); p.lineTo(12.5, 8.5);
    } else if (kind == QLatin1String("tray-send")) {
        p.moveTo(2, 3); p.lineTo(14, 3);
        p.moveTo(8, 14); p.lineTo(8, 6);
        p.moveTo(4.5, 9.5); p.lineTo(8, 6); p.lineTo(11.5, 9.5);
    } else if (kind == QLatin1String("power")) {
        // The arc starts 0.75 radians, about 43 degrees, past the top and stops as far before it,
        // which leaves the gap the upright stroke passes through.
        p.arc(8, 8.8, 5.6, -kPi / 2 + 0.75, 1.5 * kPi - 0.75, false);
        p.moveTo(8, 1.6); p.lineTo(8, 8);
    } else {
        return false;
    }
    return true;
}

} // namespace

LineIconProvider::LineIconProvider()
    : QQuickImageProvider(QQuickImageProvider::Image)
{
}

// Names the same kinds as the branches of drawKind. Nothing ties the two together, so a kind added
// to one must be added to the other.
QStringList LineIconProvider::lineIconKinds()
{
    return {QStringLiteral("plus"),     QStringLiteral("tray"),       QStringLiteral("calendar"),
            QStringLiteral("gear"),     QStringLiteral("magnet"),     QStringLiteral("scissors"),
            QStringLiteral("square"),   QStringLiteral("trash"),      QStringLiteral("tick"),
            QStringLiteral("cross"),    QStringLiteral("chevron"),    QStringLiteral("minimize"),
            QStringLiteral("maximize"), QStringLiteral("restore"),    QStringLiteral("close"),
            QStringLiteral("pause"),    QStringLiteral("play"),       QStringLiteral("gauge"),
            QStringLiteral("gauge-limited"), QStringLiteral("document"), QStringLiteral("folder"),
            QStringLiteral("arrow-down"), QStringLiteral("tray-send"), QStringLiteral("power")};
}

QImage LineIconProvider::draw(const QString &kind, const QColor &colour, qreal lineWidth, int side)
{
    // A side of 0 or less would give a null image, on which no painter can work.
    side = std::max(1, side);
    QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
    // A new QImage has undefined pixels, and the strokes cover only some of them.
    image.fill(Qt::transparent);
    CanvasPath path;
    bool filled = false;
    if (!drawKind(kind, path, filled))
        return image;
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.scale(side / 16.0, side / 16.0);
    // The painter's scale widens the pen too, so the width is divided by it first: 1.6 pixels at
    // side 32 becomes 0.8 grid units, which the scale of 2 brings back to 1.6.
    QPen pen(colour, lineWidth * 16.0 / side, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(path.path());
    if (filled)
        painter.fillPath(path.path(), colour);
    return image;
}

QImage LineIconProvider::requestImage(const QString &id, QSize *size, const QSize &requestedSize)
{
    // KIND/AARRGGBB/WIDTH
    const QStringList parts = id.split(QLatin1Char('/'));
    // value() gives an empty text for a part that is left out, so a short id ends in the fallbacks
    // below.
    const QString kind = parts.value(0);
    QColor colour(QLatin1Char('#') + parts.value(1));
    if (!colour.isValid())
        colour = Qt::black;
    bool widthOk = false;
    qreal lineWidth = parts.value(2).toDouble(&widthOk);
    if (!widthOk || lineWidth <= 0)
        lineWidth = 1.6;
    // The drawing is square, so the larger requested dimension decides: 24 x 0 gives 24, and no
    // request gives 16.
    int side = 16;
    if (requestedSize.width() > 0 || requestedSize.height() > 0)
        side = std::max(requestedSize.width(), requestedSize.height());
    const QImage image = draw(kind, colour, lineWidth, side);
    if (size)
        *size = image.size();
    return image;
}

// ---- the card glow ----
//
// The glow of a card as Qt's rectangular glow draws it, computed here once per colour: for a
// point e pixels inside the glow's outer edge along x, and f along y (the outer edge lies
// GLOW + CORNER beyond the card's), the strength is a = smoothstep(0, R, e) * smoothstep(0, R, f)
// with R = (1 - SPREAD)^2 * GLOW + 2 * CORNER, then m = linearstep(SPREAD / 2, 1 - SPREAD / 2, a)
// and the colour is drawn at m * m. Past R from every edge the strength is whole, so a nine-patch
// with R-pixel borders stretches to any card of at least 2 R + 1 pixels.

namespace {

// Rises from 0 to 1 with a flat start and end: a quarter of the way gives 0.15625, halfway gives
// 0.5.
qreal smoothStep(qreal edge0, qreal edge1, qreal x)
{
    const qreal t = std::clamp((x - edge0) / (edge1 - edge0), 0.0, 1.0);
    return t * t * (3 - 2 * t);
}

qreal linearStep(qreal edge0, qreal edge1, qreal x)
{
    return std::clamp((x - edge0) / (edge1 - edge0), 0.0, 1.0);
}

// Pixels from the glow's outer edge to full strength: glow 10, corner 8 and spread 0.2 give 0.64 *
// 10 + 16 = 22.4.
qreal rampOf(qreal glow, qreal corner, qreal spread)
{
    return (1 - spread) * (1 - spread) * glow + 2 * corner;
}

} // namespace

GlowProvider::GlowProvider()
    : QQuickImageProvider(QQuickImageProvider::Image)
{
}

int GlowProvider::border(qreal glow, qreal corner, qreal spread)
{
    // Rounded up so that the whole ramp lies inside the border: 22.4 gives 23.
    return std::max(1, int(std::ceil(rampOf(glow, corner, spread))));
}

QImage GlowProvider::draw(const QColor &colour, qreal glow, qreal corner, qreal spread)
{
    const qreal ramp = rampOf(glow, corner, spread);
    const int edge = border(glow, corner, spread);
    // The one pixel between the two borders is the part that stretches; borders of 23 make a side
    // of 47.
    const int side = 2 * edge + 1;
    QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
    // The strength is a product of the same profile along x and along y, so one row of values
    // serves both directions.
    std::vector<qreal> along(side);
    for (int i = 0; i < side; ++i) {
        // Measured from the pixel's centre to the nearer edge: with side 47, pixels 0 and 46 both
        // get 0.5 and the middle one 23.5, past a ramp of 22.4.
        const qreal fromEdge = std::min(i + 0.5, side - i - 0.5);
        along[i] = smoothStep(0, ramp, fromEdge);
    }
    // With spread 0.2, products up to 0.1 stay clear and those from 0.9 on are whole.
    const qreal low = spread / 2;
    for (int y = 0; y < side; ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < side; ++x) {
            const qreal m = linearStep(low, 1 - low, along[x] * along[y]);
            // Squaring makes the outer part fade faster: m = 0.5 in an opaque colour gives 0.25,
            // an alpha of 64.
            const qreal strength = m * m * colour.alphaF();
            // The image format holds premultiplied colours, so the plain colour must be converted
            // before it is stored.
            line[x] = qPremultiply(qRgba(colour.red(), colour.green(), colour.blue(), qRound(strength * 255)));
        }
    }
    return image;
}

// The requested size is ignored: the side follows from the ramp, and scaling here would break the
// match with border().
QImage GlowProvider::requestImage(const QString &id, QSize *size, const QSize &)
{
    // AARRGGBB/GLOW/CORNER/SPREAD
    const QStringList parts = id.split(QLatin1Char('/'));
    QColor colour(QLatin1Char('#') + parts.value(0));
    if (!colour.isValid())
        colour = Qt::transparent;
    // A missing or unreadable number reads as 0, and negative ones are raised to 0.
    const qreal glow = std::max(0.0, parts.value(1).toDouble());
    const qreal corner = std::max(0.0, parts.value(2).toDouble());
    const qreal spread = std::clamp(parts.value(3).toDouble(), 0.0, 1.0);
    const QImage image = draw(colour, glow, corner, spread);
    if (size)
        *size = image.size();
    return image;
}

namespace tovaro {

void addInterfaceImages(QQmlEngine *engine)
{
    if (!engine)
        return;
    // A second call for the same engine finds the names taken and adds nothing. The engine owns
    // the providers it is given, so they are not deleted here.
    if (!engine->imageProvider(QStringLiteral("lineicon")))
        engine->addImageProvider(QStringLiteral("lineicon"), new LineIconProvider);
    if (!engine->imageProvider(QStringLiteral("glow")))
        engine->addImageProvider(QStringLiteral("glow"), new GlowProvider);
}

} // namespace tovaro
