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

bool EngineFixture::setUpEngine()
{
    removeDatabaseFiles();
    owner = std::make_unique<TestOwner>();
    if (!owner->databaseOpen())
        return false;
    engine = owner->createEngine();
    dir = std::make_unique<QTemporaryDir>();
    return dir->isValid();
}

void EngineFixture::tearDownEngine()
{
    owner.reset();
    engine = nullptr;
    dir.reset();
    removeDatabaseFiles();
}

} // namespace enginetest
