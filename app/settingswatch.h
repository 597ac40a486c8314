#pragma once
// Tells when the settings store's file changes on disk, whoever wrote it: a store object of
// this process (each writes the file when it goes) or another program. A reader that keeps a
// value it would otherwise read at every use reads it again on `changed` instead. One per
// process, on the GUI thread; without an application object there is none and nothing is told.

#include <QFileSystemWatcher>
#include <QObject>
#include <QString>
#include <QTimer>

class SettingsWatch : public QObject
{
    Q_OBJECT
public:
    // Made on first use, owned by the application object; null without one.
    static SettingsWatch *instance();

signals:
    // Once for a burst of changes, after the event loop's turn that saw them.
    void changed();

private:
    explicit SettingsWatch(QObject *parent);
    // The file itself while it exists (it is replaced at every write), and always its folder.
    void watch();

    QString m_file;
    QFileSystemWatcher m_watcher;
    QTimer m_coalesce;
};
