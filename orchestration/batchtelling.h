#pragma once
// How the downloads the program runs in bulk are told to the user: the links of a batch but its
// last, and the downloads a restart resumes when there are more than the start gate runs at
// once. Such a download is quiet: its start opens no progress window, and its finish is
// gathered with the others finishing within a few seconds, which are then told in one
// notification, with one write of the download counts and one checkpoint of the database log.
//
// A task's life here, each step one call, none depending on the order in which the receivers
// of one signal run:
//  - quiet(id): the batch made it, or the restore resumes it among many.
//  - finishedQuietly(id), asked by every receiver of its taskFinished: true for a quiet task,
//    whose finish (completed or failed) joins the gathering. Every receiver of the same finish
//    gets the same answer: the task stays quiet until the gathering is told.
//  - take(): the gathering ends; what it holds is handed over to be told, and the tasks that
//    finished in it are no longer quiet.
//  - leave(id): its run is no longer the batch's: the last link of a batch (shown as a single
//    add is), a pause or cancellation, a start by someone else while it waited for its turn, or
//    a stop. A later run is the user's own and is told as a single download is.
//  - removed(id): the task is gone; a finish already gathered is still told.

#include <QSet>
#include <QString>
#include <QStringList>
#include <QtGlobal>

namespace orchestration {

class BatchTelling
{
public:
    void quiet(qint64 id) { m_quiet.insert(id); }
    bool isQuiet(qint64 id) const { return m_quiet.contains(id); }
    void leave(qint64 id);
    void removed(qint64 id) { m_quiet.remove(id); }

    bool finishedQuietly(qint64 id);
    // A completed download to be named in the telling.
    void completed(const QString &name) { m_names.append(name); }
    // The telling checkpoints the database log.
    void checkpointWithTelling() { m_checkpoint = true; }

    struct Telling {
        QStringList names;
        bool checkpoint = false;
    };
    Telling take();

private:
    QSet<qint64> m_quiet;
    // Quiet tasks whose finish the gathering under way holds.
    QSet<qint64> m_finished;
    QStringList m_names;
    bool m_checkpoint = false;
};

} // namespace orchestration
