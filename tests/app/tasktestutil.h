#pragma once
// Tasks for the controller tests: stored rows, tasks taken into the engine in a chosen state,
// the task list's rows, and a catcher of the links the desktop would open.

#include <QList>
#include <QObject>
#include <QString>
#include <QUrl>
#include <QtGlobal>

#include <memory>

class AppController;
class DownloadTask;
class TaskListModel;

namespace tasktest {

struct NewTask {
    qint64 id = 0;
    int status = 3; // Paused
    qint64 queueId = 0;
    bool torrent = false;
    QString url;    // default: a link on the discard port of 127.0.0.1
    QString name;   // default: "file-<id>.bin"
    QString folder; // default: the Downloads category folder
    int queueOrder = 0;
    QString group;  // the playlist name
};

// Saves the row.
void store(AppController *controller, const NewTask &fields);
// Saves the row, takes it into the engine and gives it `fields.status` in memory (no signal).
DownloadTask *live(AppController *controller, const NewTask &fields);
// The stored row as a new object (owned by the caller), or null.
std::unique_ptr<DownloadTask> stored(AppController *controller, qint64 id);
// The ids the list shows, in row order.
QList<qint64> rows(const TaskListModel *list);

// Takes the links QDesktopServices would open for http, https and file while it lives.
class UrlSink : public QObject
{
    Q_OBJECT
public:
    UrlSink();
    ~UrlSink() override;
    QList<QUrl> urls;

public slots:
    void open(const QUrl &url) { urls << url; }
};

} // namespace tasktest
