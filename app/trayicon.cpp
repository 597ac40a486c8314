/*
 * Puts two icons in the system tray and turns clicks on them and their menu choices into signals;
 * nothing here touches a window itself. The first icon is built whole in its constructor or not at
 * all, so a null m_systemTrayIcon marks a run without a tray and the setters test it. The second
 * builds its menu at construction but its icon only when first shown, and keeps the tooltip text
 * until then. Both fall back to the same painted picture when their image cannot be loaded.
 */
#include "trayicon.h"

#include <QAction>
#include <QApplication>
#include <QIcon>
#include <QMenu>
#include <QPainter>
#include <QPen>
#include <QPixmap>
#include <QSystemTrayIcon>

namespace {

constexpr int MessageMs = 4000;

// The last resort when the image resources are missing: a blue tile with a white arrow.
QIcon drawnIcon()
{
    QPixmap pixmap(32, 32);
    // A new pixmap's pixels are uninitialised, so they are cleared before painting; the corners
    // outside the tile stay transparent.
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(QStringLiteral("#3B82F6")));
    painter.drawRoundedRect(QRectF(2, 2, 28, 28), 6, 6);
    painter.setPen(QPen(Qt::white, 3));
    // The shaft runs down from y 9 to 21, and the two strokes below start at x 10 and 22 and meet
    // at (16, 23) as the arrow's tip.
    painter.drawLine(16, 9, 16, 21);
    painter.drawLine(10, 17, 16, 23);
    painter.drawLine(22, 17, 16, 23);
    // Painting ends before the pixmap is copied into the icon.
    painter.end();
    return QIcon(pixmap);
}

} // namespace

TrayIcon::TrayIcon(QObject *parent)
    : QObject(parent)
{
    // QSystemTrayIcon and QMenu are widgets: without a widget application there is no tray.
    if (!qobject_cast<QApplication *>(QCoreApplication::instance()) || !QSystemTrayIcon::isSystemTrayAvailable())
        return;

    m_systemTrayIcon = new QSystemTrayIcon(this);
    // The colour image: a tray here shows icons as they are (a template mask is a menu-bar
    // convention of another system).
    const QPixmap image(QStringLiteral(":/resources/appicon.png"));
    m_systemTrayIcon->setIcon(image.isNull() ? drawnIcon() : QIcon(image));
    m_systemTrayIcon->setToolTip(QStringLiteral("Tovaro"));

    // Has no parent, as a QMenu takes only a widget for one and this object is none; the
    // destructor deletes it.
    m_menu = new QMenu();
    QAction *show = m_menu->addAction(QStringLiteral("Show"));
    m_menu->addSeparator();
    QAction *quit = m_menu->addAction(QStringLiteral("Quit"));
    connect(show, &QAction::triggered, this, &TrayIcon::requestShow);
    connect(quit, &QAction::triggered, this, &TrayIcon::requestQuit);
    m_systemTrayIcon->setContextMenu(m_menu);

    // Other reasons are passed over, such as Context, the right click that opens the menu.
    connect(m_systemTrayIcon, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick)
            emit requestShow();
    });
    connect(m_systemTrayIcon, &QSystemTrayIcon::messageClicked, this, &TrayIcon::requestShow);
    m_systemTrayIcon->show();
}

TrayIcon::~TrayIcon()
{
    // setContextMenu() does not take ownership. The pointer is null when the constructor returned
    // early, which delete accepts; the icon itself goes as a child of this object.
    delete m_menu;
}

void TrayIcon::showMessage(const QString &title, const QString &message)
{
    if (m_systemTrayIcon)
        m_systemTrayIcon->showMessage(title, message, QSystemTrayIcon::Information, MessageMs);
}

void TrayIcon::setToolTip(const QString &text)
{
    if (m_systemTrayIcon)
        m_systemTrayIcon->setToolTip(text);
}

void TrayIcon::setIcon(const QString &name)
{
    Q_UNUSED(name);
}

TorrentTrayIcon::TorrentTrayIcon(QObject *parent)
    : QObject(parent)
{
    // QMenu is a widget: without a widget application there is neither menu nor tray.
    if (!qobject_cast<QApplication *>(QCoreApplication::instance()))
        return;
    m_menu = new QMenu();
    // Added without text; retranslate() below fills it in, so the wording stands in one place.
    m_showAction = m_menu->addAction(QString());
    connect(m_showAction, &QAction::triggered, this, &TorrentTrayIcon::requestShow);
    retranslate();
}

void TorrentTrayIcon::retranslate()
{
    if (m_showAction)
        m_showAction->setText(tr("Show Tovaro"));
}

TorrentTrayIcon::~TorrentTrayIcon()
{
    delete m_menu;
}

void TorrentTrayIcon::setShown(bool shown)
{
    // Hiding keeps the icon object, so the next show reuses it with its connections.
    if (!shown) {
        if (m_systemTrayIcon)
            m_systemTrayIcon->hide();
        return;
    }
    // With no tray yet the pointer stays null, so a later setShown(true) tries again.
    if (!m_systemTrayIcon) {
        if (!m_menu || !QSystemTrayIcon::isSystemTrayAvailable())
            return;
        m_systemTrayIcon = new QSystemTrayIcon(this);
        const QPixmap image(QStringLiteral(":/resources/tray_icon_3.png"));
        m_systemTrayIcon->setIcon(image.isNull() ? drawnIcon() : QIcon(image));
        m_systemTrayIcon->setContextMenu(m_menu);
        connect(m_systemTrayIcon, &QSystemTrayIcon::activated, this,
                [this](QSystemTrayIcon::ActivationReason reason) {
                    if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick)
                        emit requestShow();
                });
    }
    // Brings in a text set before the icon existed.
    m_systemTrayIcon->setToolTip(m_toolTip);
    m_systemTrayIcon->show();
}

bool TorrentTrayIcon::isShown() const
{
    return m_systemTrayIcon && m_systemTrayIcon->isVisible();
}

void TorrentTrayIcon::setToolTip(const QString &text)
{
    m_toolTip = text;
    if (m_systemTrayIcon)
        m_systemTrayIcon->setToolTip(text);
}

