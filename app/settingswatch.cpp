/*
 * Watches the settings file and its folder and turns a burst of events into one changed signal.
 * Either watcher signal restarts a zero-length single-shot timer, whose timeout renews the watch
 * and then emits.
 */
#include "settingswatch.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QSettings>

SettingsWatch *SettingsWatch::instance()
{
    // Becomes null when the application object deletes the watch, so no dangling pointer is
    // returned.
    static QPointer<SettingsWatch> watch;
    QCoreApplication *app = QCoreApplication::instance();
    if (!watch && app)
        watch = new SettingsWatch(app);
    return watch;
}

SettingsWatch::SettingsWatch(QObject *parent)
    : QObject(parent)
    , m_file(QSettings().fileName())
{
    m_coalesce.setSingleShot(true);
    m_coalesce.setInterval(0);
    connect(&m_coalesce, &QTimer::timeout, this, [this] {
        // A replaced file drops out of the watcher, so it is added again before readers are told.
        watch();
        emit changed();
    });
    connect(&m_watcher, &QFileSystemWatcher::fileChanged, &m_coalesce, qOverload<>(&QTimer::start));
    connect(&m_watcher, &QFileSystemWatcher::directoryChanged, &m_coalesce, qOverload<>(&QTimer::start));
    watch();
}

void SettingsWatch::watch()
{
    const QString folder = QFileInfo(m_file).absolutePath();
    // The folder may not exist before the first write; the store makes it then.
    QDir().mkpath(folder);
    if (!m_watcher.directories().contains(folder))
        m_watcher.addPath(folder);
    if (QFileInfo::exists(m_file) && !m_watcher.files().contains(m_file))
        m_watcher.addPath(m_file);
}
