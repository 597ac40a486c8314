#pragma once
// Images the interface draws once and then shares from the QML engine's image cache among all
// the items that show them:
// - "image://lineicon/KIND/AARRGGBB/WIDTH": the small line drawings (toolbar, window controls,
//   task rows, progress windows), per kind, colour, line width in pixels and size; KIND is one
//   of LineIconProvider::lineIconKinds();
// - "image://glow/AARRGGBB/GLOW/CORNER/SPREAD": the soft glow of a rounded card (GLOW pixels
//   beyond its edge, corner radius CORNER, the solid part SPREAD from 0 to 1) as a nine-patch
//   whose four borders are GlowProvider::border() pixels wide.

#include <QQuickImageProvider>
#include <QStringList>

class QQmlEngine;

class LineIconProvider : public QQuickImageProvider
{
public:
    LineIconProvider();
    QImage requestImage(const QString &id, QSize *size, const QSize &requestedSize) override;

    // The drawing of `kind` in `colour` with lines `lineWidth` pixels wide, `side` pixels square
    // (a transparent image for an unknown kind).
    static QImage draw(const QString &kind, const QColor &colour, qreal lineWidth, int side);
    static QStringList lineIconKinds();
};

class GlowProvider : public QQuickImageProvider
{
public:
    GlowProvider();
    QImage requestImage(const QString &id, QSize *size, const QSize &requestedSize) override;

    // Width of each border of the nine-patch: the glow's ramp from the outside in.
    static int border(qreal glow, qreal corner, qreal spread);
    // The nine-patch of a glow of `colour`; the full glow of a card W x H is the image with its
    // middle row and column stretched to W + 2 (GLOW + CORNER) by H + 2 (GLOW + CORNER).
    static QImage draw(const QColor &colour, qreal glow, qreal corner, qreal spread);
};

namespace tovaro {
// Adds both providers to `engine`, under the names "lineicon" and "glow".
void addInterfaceImages(QQmlEngine *engine);
} // namespace tovaro
