#pragma once

#include <QObject>
#include <QPointer>
#include <QWindow>

// Whether the user can see any part of a window: shown, not minimised, on the current
// workspace and not wholly covered by the windows stacked above it. On X11 the covering is
// worked out from the server's stacking order (Qt reports nothing when a window is covered);
// the answer is updated when windows are mapped, unmapped, exposed, moved, resized or
// restacked. On other platforms a window counts as seen while it is exposed.
//
// QML: `WindowSight { id: sight; window: win }`, then bind to `sight.seen`.
class WindowSight : public QObject {
    Q_OBJECT
    Q_PROPERTY(QWindow* window READ window WRITE setWindow NOTIFY windowChanged)
    Q_PROPERTY(bool seen READ seen NOTIFY seenChanged)

public:
    explicit WindowSight(QObject* parent = nullptr);
    ~WindowSight() override;

    QWindow* window() const { return m_window; }
    void setWindow(QWindow* window);
    bool seen() const { return m_seen; }

    // Works the answer out again at once (the tests call it; the type itself reacts to events).
    Q_INVOKABLE void refresh();

    // Registers the QML type (module "Tovaro.Desktop" 1.0); once per process is enough.
    static void registerQmlType();

signals:
    void windowChanged();
    void seenChanged();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    friend class WindowSightMonitor;
    void setSeen(bool seen);

    QPointer<QWindow> m_window;
    bool m_seen = false;
};
