#pragma once
// The system tray icon with its "Show" and "Quit" menu and its message balloons. It exists
// whether or not the desktop has a tray; without one (no tray host, no GUI application) every
// call does nothing and hasTray() stays false for the whole run.

#include <QObject>
#include <QString>

class QAction;
class QMenu;
class QQuickWindow;
class QSystemTrayIcon;

class TrayIcon : public QObject
{
    Q_OBJECT
public:
    explicit TrayIcon(QObject *parent = nullptr);
    ~TrayIcon() override;

    bool hasTray() const { return m_systemTrayIcon != nullptr; }

    // An information balloon shown for 4000 ms.
    void showMessage(const QString &title, const QString &message);
    void setToolTip(const QString &text);
    // Kept for the callers; the tray keeps the image chosen at construction.
    void setIcon(const QString &name);
    void attach(QQuickWindow *window) { m_window = window; }

signals:
    void requestShow();
    void requestQuit();

private:
    QSystemTrayIcon *m_systemTrayIcon = nullptr;
    QMenu *m_menu = nullptr;
    QQuickWindow *m_window = nullptr;
};

// The second tray icon, shown while torrents are active. Its picture is set before it is shown
// (an icon shown without one appears blank in the tray). A click, a double click or its one
// menu item "Show Tovaro" asks for the main window. Without a tray it shows nothing.
class TorrentTrayIcon : public QObject
{
    Q_OBJECT
public:
    explicit TorrentTrayIcon(QObject *parent = nullptr);
    ~TorrentTrayIcon() override;

    // Made on the first show while the desktop has a tray.
    void setShown(bool shown);
    bool isShown() const;
    void setToolTip(const QString &text);
    // The menu's texts again, in the language now chosen.
    void retranslate();
    // The menu (made with a widget application, tray or not); null without one.
    QMenu *menu() const { return m_menu; }

signals:
    void requestShow();

private:
    QSystemTrayIcon *m_systemTrayIcon = nullptr;
    QMenu *m_menu = nullptr;
    QAction *m_showAction = nullptr;
    QString m_toolTip;
};
