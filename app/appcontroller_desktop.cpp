// AppController: the language and the Arabic texts, the tray icon and its image files,
// notifications.

#include "appcontroller.h"

#include "arabictable.h"
#include "database.h"
#include "trayicon.h"

#include <QDir>
#include <QImage>
#include <QPainter>
#include <QQmlEngine>
#include <QSettings>
#include <QStandardPaths>
#include <QThread>

namespace {

// The one key behind language(), storedLanguage() and setLanguage(); all three must use it, or a
// saved choice would not be read back.
const QString &languageKey()
{
    static const QString key = QStringLiteral("app/language");
    return key;
}

const QString &trayImageResource()
{
    static const QString path = QStringLiteral(":/resources/tray_icon_3.png");
    return path;
}

constexpr int TrayImageSize = 22;

} // namespace

// The keys are the English texts themselves, so English needs no lookup. Any other stored language
// uses the Arabic table, and a text missing there comes back in English rather than empty.
QString AppController::trans(const QString &key) const
{
    if (language() == QLatin1String("en"))
        return key;
    const QHash<QString, QString> &table = arabicTranslationTable();
    const auto it = table.constFind(key);
    return it == table.constEnd() ? key : it.value();
}

QString AppController::language() const
{
    return setting(languageKey(), QStringLiteral("en")).toString();
}

// Static, so the language can be read before a controller exists; it goes straight to QSettings
// with the same default as language().
QString AppController::storedLanguage()
{
    return QSettings().value(languageKey(), QStringLiteral("en")).toString();
}

void AppController::setLanguage(const QString &language)
{
    if (language == this->language())
        return;
    // The value is stored before anything is announced, because handlers of languageChanged and
    // the QML bindings re-evaluated by retranslate call language() and trans(), which must already
    // see the new choice.
    QSettings().setValue(languageKey(), language);
    emit languageChanged();
    if (QQmlEngine *qml = qmlEngine())
        qml->retranslate();
    // The list's words that were composed before: the cause of rows waiting to be written.
    if (m_database)
        m_database->retellWaitingCause();
}

bool AppController::trayAvailable() const
{
    return m_trayIcon && m_trayIcon->hasTray();
}

void AppController::setTrayToolTip(const QString &tip)
{
    if (m_trayIcon)
        m_trayIcon->setToolTip(tip);
}

void AppController::setTrayIcon(const QString &iconName)
{
    if (m_trayIcon)
        m_trayIcon->setIcon(iconName);
}

QString AppController::getTrayIconUrl(bool active) const
{
    Q_UNUSED(active);
    return QStringLiteral("qrc:/resources/tray_icon_3.png");
}

QString AppController::getTorrentTrayIconUrl() const
{
    return QStringLiteral("qrc:/resources/tray_icon_3.png");
}

// Made on first use and owned by the controller. The connections sit inside the branch so that
// they are made once; outside it, each call would add another and one click would emit
// showRequested several times.
TorrentTrayIcon *AppController::torrentTrayIcon()
{
    if (!m_torrentTrayIcon) {
        m_torrentTrayIcon = new TorrentTrayIcon(this);
        connect(m_torrentTrayIcon, &TorrentTrayIcon::requestShow, this, &AppController::showRequested);
        // The tray's menu is no QML: it follows a switch of language by itself.
        connect(this, &AppController::languageChanged, m_torrentTrayIcon, &TorrentTrayIcon::retranslate);
    }
    return m_torrentTrayIcon;
}

void AppController::setTorrentTrayShown(bool shown)
{
    torrentTrayIcon()->setShown(shown);
}

void AppController::setTorrentTrayToolTip(const QString &tip)
{
    torrentTrayIcon()->setToolTip(tip);
}

void AppController::updateTrayIconFiles()
{
    // The number goes into the file names, so each call writes to new paths: generation 3 gives
    // "tray_idle_3.png", and the next call "tray_idle_4.png". It advances even when there is no
    // cache folder.
    ++m_trayIconGeneration;
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::CacheLocation);
    if (folder.isEmpty())
        return;
    QDir dir(folder);
    // The cache folder may not exist yet, and QImage::save does not create folders.
    dir.mkpath(QStringLiteral("."));
    // Listed and removed before the new files are written, so the patterns cannot catch those.
    // Leftovers of earlier runs match too.
    const QStringList earlier = dir.entryList(
        {QStringLiteral("tray_active_*.png"), QStringLiteral("tray_idle_*.png"), QStringLiteral("tray_torrent_*.png")},
        QDir::Files | QDir::Hidden | QDir::System);
    for (const QString &name : earlier)
        dir.remove(name);

    // A missing resource leaves transparent images.
    const QImage source(trayImageResource());
    QImage image(TrayImageSize, TrayImageSize, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    // The painter lives only in this block: it must finish with the image before the saves below.
    // The source is stretched to the 22 by 22 square whatever its proportions.
    if (!source.isNull()) {
        QPainter painter(&image);
        painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
        painter.drawImage(QRect(0, 0, TrayImageSize, TrayImageSize), source);
    }
    const QString generation = QString::number(m_trayIconGeneration);
    for (const char *prefix : {"tray_idle_", "tray_active_", "tray_torrent_"})
        image.save(dir.filePath(QLatin1String(prefix) + generation + QLatin1String(".png")), "PNG");
}

void AppController::notifyMinimizedToTray()
{
    // Without a tray icon the call returns before the flag is set, so the notice is not used up
    // and can still appear once an icon exists.
    if (m_minimizedNoticeShown || !m_trayIcon)
        return;
    m_minimizedNoticeShown = true;
    m_trayIcon->showMessage(tr("Tovaro"),
                            tr("Still running in the background. Click the tray icon to reopen, or right-click to quit."));
}
