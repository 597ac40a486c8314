#pragma once
// The small line drawings of the interface (toolbar, window controls, task rows, progress
// windows) as images of the QML engine: "image://lineicon/KIND/AARRGGBB/WIDTH", drawn once per
// kind, colour, line width and size and then shared from the engine's image cache by every item
// that shows them. KIND is one of lineIconKinds(); WIDTH is the line width in pixels.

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

namespace tovaro {
// Adds the provider to `engine` under the name "lineicon".
void addLineIcons(QQmlEngine *engine);
} // namespace tovaro
