// The HOME list's search over the whole stored history: a query on a helper thread (the GUI
// thread never waits for the store), whose matches join the list a page at a time, so a search
// finds a task however old it is without the history being read into the list.

#include "tasklistmodel.h"

#include "database.h"

#include <QThread>

#include <algorithm>
#include <memory>
#include <utility>

TaskListModel::~TaskListModel()
{
    // A search still running reads only the database file; its answer is no longer wanted.
    for (QThread *thread : std::as_const(historyThreads)) {
        thread->wait();
        delete thread;
    }
}

int TaskListModel::searchHistory(const QString &text, int filterMode, bool more)
{
    const int serial = ++historySerial;
    const bool sameSearch = more && text == historyText && filterMode == historyFilter;
    if (!sameSearch) {
        historyText = text;
        historyFilter = filterMode;
        historyFloor = 0;
        historyComplete = false;
    }
    Database *db = database();
    const QString file = db ? db->fileName() : QString();
    if (file.isEmpty() || historyComplete) {
        // Nothing (more) to look through: the answer comes from the event loop all the same.
        QMetaObject::invokeMethod(
            this, [this, serial] { takeHistoryMatches(serial, {}, true); }, Qt::QueuedConnection);
        return serial;
    }

    Database::HistorySearch search;
    search.search.kind = ListSearch::DirectDownloads;
    search.search.text = text;
    search.search.statusFilter = filterMode;
    search.belowId = historyFloor;
    search.limit = CompletedPageSize;
    auto answer = std::make_shared<Database::HistoryMatches>();
    QThread *thread = QThread::create([file, search, answer] { *answer = Database::searchHistory(file, search); });
    thread->setObjectName(QStringLiteral("history search"));
    historyThreads.insert(thread);
    connect(thread, &QThread::finished, this, [this, thread, serial, answer] {
        historyThreads.remove(thread);
        thread->deleteLater();
        // A query that failed ends the search (it logged why).
        takeHistoryMatches(serial, answer->ids, answer->complete || !answer->ok);
    });
    thread->start();
    return serial;
}

void TaskListModel::takeHistoryMatches(int serial, const QList<qint64> &ids, bool complete)
{
    if (serial != historySerial)
        return;
    if (!ids.isEmpty())
        historyFloor = *std::min_element(ids.cbegin(), ids.cend());
    historyComplete = complete;
    QList<qint64> added;
    for (const qint64 id : ids) {
        if (!isRow(id) && !pendingSet.contains(id) && !added.contains(id))
            added.append(id);
    }
    const int count = int(added.size());
    if (!added.isEmpty()) {
        // Tasks waiting for the coalesced re-sort come in with the matches, as with a page.
        added = std::exchange(pendingRows, QList<qint64>()) + added;
        pendingSet.clear();
        insertAndReorder(added);
    }
    emit historySearchFinished(serial, count, complete);
}
