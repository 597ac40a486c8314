/*
 * Tests one task against the page kind, the search text and the status filter; the first mismatch
 * rejects it.
 */
#include "listsearch.h"

#include "downloadtask.h"

bool ListSearch::keeps(const Row &row) const
{
    // The queue matters to direct downloads only: a torrent with queueId 5 passes.
    if (kind == Torrents ? !row.isTorrent : (row.isTorrent || row.queueId > 0))
        return false;
    if (!text.isEmpty() && !row.name.contains(text, Qt::CaseInsensitive))
        return false;
    const bool completed = row.status == DownloadTask::Completed;
    switch (statusFilter) {
    case NotCompleted:
        return !completed;
    case CompletedOnly:
        return completed;
    default:
        return true;
    }
}
