#pragma once

#include <QString>
#include <QtGlobal>

// What a page's search and status filter keep of the tasks: one description that the stored
// rows (the history search of the database) and the rows of the task list (the pages' filter)
// are both tested against, so that a task answers the same whether it is listed or only stored.
struct ListSearch {
    // The page: the direct downloads (not a torrent, no queue) or the torrents.
    enum Kind { DirectDownloads = 0, Torrents = 1 };
    // 0 every status, 1 all but Completed, 2 Completed only.
    enum StatusFilter { AnyStatus = 0, NotCompleted = 1, CompletedOnly = 2 };

    // One task as the search sees it: its file name and its stored status (a
    // DownloadTask::Status number; any other number is not Completed).
    struct Row {
        QString name;
        int status = 0;
        bool isTorrent = false;
        qint64 queueId = 0;
    };

    int kind = DirectDownloads;
    int statusFilter = AnyStatus;
    // The name holds it, letter case ignored; empty: any name.
    QString text;

    bool keeps(const Row &row) const;
};
