/*
 * Gives the engine tests a fresh engine for each test and the means to judge what it left behind.
 * The fixture clears old database files, opens the owner with its database, creates the engine and
 * a temporary folder, and takes them down in reverse concern for the files: the owner first, the
 * database files last. Its waits run the event loop and watch either the owner's event list or the
 * stored row. The free functions read segment records from JSON files, compare them with the
 * requests a test server logged, and run ffmpeg to make or hash media.
 */
#include "enginetestutil.h"

#include "testutil.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>

#include <limits>

namespace enginetest {

// The trailing * also catches files SQLite keeps beside the database, such as downloads.db-wal. A
// leftover one could otherwise be applied to a new database. If the folder is missing, the list is
// empty and nothing happens.
void removeDatabaseFiles()
{
    const QDir folder(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation));
    for (const QString &name : folder.entryList({QStringLiteral("downloads.db*")}, QDir::Files))
        QFile::remove(folder.filePath(name));
}

// waitFinished() looks for this exact text, for example "finished 7 true", so it must match the
// way the owner writes its events.
QString finishedEvent(qint64 id, bool ok)
{
    return QStringLiteral("finished %1 %2").arg(id).arg(ok ? QStringLiteral("true") : QStringLiteral("false"));
}

// The segment comes from a plain new and is not freed here; whoever takes the pointer has to see
// to that.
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

// Hidden and system entries are included so that leftover partial files show up too. Sorting by
// name gives a fixed order to compare with; subfolders are left out.
QStringList files(const QString &folder)
{
    return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
}

QString fileList(const QString &folder)
{
    return joinedNames(files(folder));
}

QString joinedNames(const QStringList &names)
{
    return names.join(QLatin1Char('|'));
}

// Adds up one number over all segments: values of 100 and 250 under the key give 350. A missing
// file, broken JSON or an absent key adds 0 and raises no error.
qint64 recordedBytes(const QString &file, const char *key)
{
    const QJsonObject object = QJsonDocument::fromJson(testutil::readFile(file)).object();
    qint64 sum = 0;
    for (const QJsonValue segment : object.value(QStringLiteral("segments")).toArray())
        sum += segment.toObject().value(QLatin1String(key)).toInteger();
    return sum;
}

// The key chooses which stored count is taken as claimed, while start and isAudio are read under
// fixed names. A segment without isAudio counts as not audio.
QList<RangeClaim> sidecarClaims(const QString &sidecar, const char *key)
{
    const QJsonObject object = QJsonDocument::fromJson(testutil::readFile(sidecar)).object();
    QList<RangeClaim> claims;
    for (const QJsonValue value : object.value(QStringLiteral("segments")).toArray()) {
        const QJsonObject segment = value.toObject();
        RangeClaim claim;
        claim.start = segment.value(QLatin1String("start")).toInteger();
        claim.claimed = segment.value(QLatin1String(key)).toInteger();
        claim.audio = segment.value(QLatin1String("isAudio")).toBool();
        claims.append(claim);
    }
    return claims;
}

qint64 claimedBytes(const QList<RangeClaim> &claims)
{
    qint64 sum = 0;
    for (const RangeClaim &claim : claims)
        sum += claim.claimed;
    return sum;
}

// Finds the first GET that asks again for bytes already claimed on disk and describes it for the
// failure message. An empty string means there was none.
QString requestForClaimedBytes(const QList<TestHttpServer::RequestRecord> &requests,
                               const QList<RangeClaim> &claims, bool audio)
{
    for (const TestHttpServer::RequestRecord &request : requests) {
        if (request.method != "GET")
            continue;
        // "bytes=a-b" or "bytes=a-"; anything else asks for the whole file.
        qint64 first = 0;
        // Without a usable end the request runs to the end of the file, and the largest number
        // stands for that.
        qint64 last = std::numeric_limits<qint64>::max();
        const QByteArray range = request.header("Range");
        if (range.startsWith("bytes=")) {
            const QList<QByteArray> ends = range.mid(6).split('-');
            bool ok = false;
            first = ends.value(0).toLongLong(&ok);
            if (!ok)
                first = 0;
            // For "bytes=500-" the second part is empty and does not convert, so last keeps its
            // maximum. value() also copes with a missing part.
            const qint64 end = ends.value(1).toLongLong(&ok);
            if (ok)
                last = end;
        }
        for (const RangeClaim &claim : claims) {
            // Two inclusive ranges overlap if each begins before the other is over. A claim of 500
            // bytes from 1000 covers 1000 to 1499: a request from 1500 on passes, one from 1499 on
            // is reported. Empty claims are skipped.
            if (claim.audio == audio && claim.claimed > 0 && first < claim.start + claim.claimed && last >= claim.start)
                return QStringLiteral("%1 Range \"%2\" asks for bytes %3 to %4, claimed on disk")
                    .arg(QString::fromLatin1(request.target), QString::fromLatin1(range))
                    .arg(claim.start)
                    .arg(claim.start + claim.claimed - 1);
        }
    }
    return QString();
}

// Blocks for up to three minutes. Success needs a normal end with exit code 0; a program that
// cannot start or runs out of time gives false. Both text pointers may be null.
bool runFfmpeg(const QStringList &arguments, QString *messages, QString *output)
{
    QProcess process;
    process.start(QStringLiteral("ffmpeg"), arguments);
    const bool done = process.waitForFinished(180000);
    // Read before the outcome is judged, so the caller has ffmpeg's messages when it fails.
    if (messages)
        *messages = QString::fromUtf8(process.readAllStandardError());
    if (output)
        *output = QString::fromUtf8(process.readAllStandardOutput()).trimmed();
    return done && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

// Copies the first stream of the given kind ("v" makes 0:v:0) into ffmpeg's hash output. The
// encoded packets are hashed without decoding, and "-" sends the line to standard output, where
// runFfmpeg() picks it up.
QString streamHash(const QString &file, const char *stream)
{
    QString hash;
    runFfmpeg({QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-i"), file, QStringLiteral("-map"),
               QStringLiteral("0:%1:0").arg(QLatin1String(stream)), QStringLiteral("-c"), QStringLiteral("copy"),
               QStringLiteral("-f"), QStringLiteral("hash"), QStringLiteral("-hash"), QStringLiteral("md5"),
               QStringLiteral("-")},
              nullptr, &hash);
    return hash;
}

// Noise hardly compresses, and a quantizer of 0 keeps it lossless, so two seconds (50 small
// frames) still make a sizeable file.
bool makeNoiseVideo(const QString &path)
{
    return runFfmpeg({QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y"), QStringLiteral("-f"),
                      QStringLiteral("lavfi"), QStringLiteral("-i"),
                      QStringLiteral("testsrc=duration=2:size=200x150:rate=25"), QStringLiteral("-vf"),
                      QStringLiteral("noise=alls=40:allf=t"), QStringLiteral("-c:v"), QStringLiteral("libx264"),
                      QStringLiteral("-preset"), QStringLiteral("ultrafast"), QStringLiteral("-qp"), QStringLiteral("0"),
                      QStringLiteral("-pix_fmt"), QStringLiteral("yuv420p"), path});
}

// Forty seconds at 320 kbit/s aim at about 1.6 million bytes of audio.
bool makeNoiseAudio(const QString &path)
{
    return runFfmpeg({QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y"), QStringLiteral("-f"),
                      QStringLiteral("lavfi"), QStringLiteral("-i"), QStringLiteral("anoisesrc=duration=40:amplitude=0.3"),
                      QStringLiteral("-ac"), QStringLiteral("2"), QStringLiteral("-c:a"), QStringLiteral("aac"),
                      QStringLiteral("-b:a"), QStringLiteral("320k"), path});
}

// The old files must go before the owner opens its database. On false the members may be only
// partly set; tearDownEngine() copes with that.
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
    // The owner goes while the folder and the database files are still there; removing those first
    // would pull them from under an open database.
    owner.reset();
    engine = nullptr;
    dir.reset();
    removeDatabaseFiles();
}

// True only for a successful end; a failure and a timeout both give false. Events are not cleared
// here, so an earlier finish of the same task satisfies the wait at once.
bool EngineFixture::waitFinished(qint64 id, int timeoutMs)
{
    const QString yes = finishedEvent(id, true);
    const QString no = finishedEvent(id, false);
    const bool ended =
        QTest::qWaitFor([&] { return owner->events.contains(yes) || owner->events.contains(no); }, timeoutMs);
    if (!ended)
        qWarning() << "task" << id << "did not finish; events:" << owner->eventsOf(id);
    return owner->events.contains(yes);
}

int EngineFixture::waitRest(qint64 id, int timeoutMs)
{
    int status = -1;
    // Each poll writes the status it saw to the outer variable, so after a timeout the caller gets
    // the last one, or -1 if the task had no row.
    const auto rests = [&] {
        const auto row = stored(id);
        status = row ? row->status : -1;
        return status == DownloadTask::Completed || status == DownloadTask::Failed || status == DownloadTask::Paused;
    };
    if (!QTest::qWaitFor(rests, timeoutMs))
        qWarning() << "task" << id << "did not come to rest; events:" << owner->eventsOf(id);
    return status;
}

} // namespace enginetest
