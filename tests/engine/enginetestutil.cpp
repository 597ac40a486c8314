#include "enginetestutil.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>

namespace enginetest {

void removeDatabaseFiles()
{
    const QDir folder(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation));
    for (const QString &name : folder.entryList({QStringLiteral("downloads.db*")}, QDir::Files))
        QFile::remove(folder.filePath(name));
}

QString finishedEvent(qint64 id, bool ok)
{
    return QStringLiteral("finished %1 %2").arg(id).arg(ok ? QStringLiteral("true") : QStringLiteral("false"));
}

Segment *makeSegment(qint64 start, qint64 end, qint64 downloaded, bool isAudio, int retryCount)
{
    auto *segment = new Segment;
    segment->start = start;
    segment->end = end;
    segment->downloaded = downloaded;
    segment->isAudio = isAudio;
    segment->retryCount = retryCount;
    return segment;
}

} // namespace enginetest
