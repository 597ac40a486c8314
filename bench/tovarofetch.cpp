// tovaro-fetch: downloads one link into a folder through the real download engine, for the
// benchmark and resume-soak scripts of this folder. Not installed.
//
//     tovaro-fetch [--state DIR] [--cookie TEXT] [--header 'Name: value']... [--peer HOST:PORT]...
//                  [--audio URL] [--connections N] [--limit KBPS] [--limit-change SECONDS:KBPS]
//                  [--rate-log FILE] [--hold-sidecar-write] [--resume] URL FOLDER
//
// The database and its key live in the state folder (as the application data folder of this
// program). Without --resume a new task is added and started; with --resume the unfinished
// task stored there is taken up again after rows left in a running status were marked Paused,
// as the application does at start-up. Standard error gets the elapsed time and the bytes this
// run fetched; the last line of standard output is the path of the finished file.
//
// With --audio the task is a video fetched as two streams: URL is the video stream, the
// option's link the audio stream (a trailing "|codec=NAME" names its codec); ffmpeg merges them
// into the file named after URL. --hold-sidecar-write is for tests: the first sidecar write of
// the run stops for good while its temporary copy is synced, before it is renamed into place,
// and the line "sidecar write held" goes to standard output, so that a kill lands right there.
//
// URL may also be a magnet link or the path of a .torrent file: torrent support is switched on
// with the session on loopback only (no discovery, TCP only), the torrent is added as a torrent
// task and each --peer is connected to it. A torrent the state folder already holds as
// completed ends the run at once.
//
// --connections sets the connection count of a new download (1 to 16, default 16: the
// benchmarks compare with other clients at 16 connections). --limit sets the global speed limit
// in KB/s (1024 bytes, as the settings keep it; 0 none) before the start; --limit-change sets it
// anew that many seconds after the start. --rate-log writes a line every 250 ms: milliseconds
// since the start, bytes fetched in this run, the speed and the time left the task shows.
//
// Exit status: 0 completed, 1 failed (or nothing to resume; also a torrent error), 2 bad usage,
// 3 ended paused (for instance waiting for a fresh link).

#include "database.h"
#include "downloadengine.h"
#include "downloadtask.h"
#include "platform.h"
#include "testowner.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QRegularExpression>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

#include <sys/stat.h>

namespace {

enum ExitCode { ExitCompleted = 0, ExitFailed = 1, ExitUsage = 2, ExitPaused = 3 };

void printErr(const QString &line)
{
    std::fputs(qPrintable(QStringLiteral("[tovaro-fetch] ") + line + QLatin1Char('\n')), stderr);
    std::fflush(stderr);
}

int usageError(const QString &message, const QCommandLineParser &parser)
{
    printErr(message);
    std::fputs(qPrintable(parser.helpText()), stderr);
    return ExitUsage;
}

// The owner of the tests, which saves the row on every state change and releases finished
// tasks as the application does; here it also ends the run when the engine asks for a fresh
// link (the task is then Paused and its row saved).
class FetchOwner : public TestOwner
{
public:
    std::function<void(qint64, const QString &)> onUrlRefresh;

    void askUrlRefresh(qint64 taskId, const QString &currentUrl, const QString &errorMessage) override
    {
        TestOwner::askUrlRefresh(taskId, currentUrl, errorMessage);
        if (onUrlRefresh)
            onUrlRefresh(taskId, errorMessage);
    }
};

// The header options as the JSON object the engine reads; nullopt for a malformed one.
std::optional<QString> headersJsonFrom(const QStringList &headers, QString *bad)
{
    if (headers.isEmpty())
        return QString();
    QJsonObject object;
    for (const QString &header : headers) {
        const qsizetype colon = header.indexOf(QLatin1Char(':'));
        const QString name = colon > 0 ? header.left(colon).trimmed() : QString();
        if (name.isEmpty()) {
            *bad = header;
            return std::nullopt;
        }
        object.insert(name, header.mid(colon + 1).trimmed());
    }
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

// The unfinished stored task to resume: the newest one whose link is `url`, else the newest.
qint64 pickStoredTask(Database *db, const QString &url)
{
    const QList<qint64> ids = db->loadActiveIds(0);
    for (qint64 id : ids) {
        std::unique_ptr<DownloadTask> task(db->loadTask(id));
        if (task && (task->url == url || task->originalUrl == url))
            return id;
    }
    for (qint64 id : ids) {
        std::unique_ptr<DownloadTask> task(db->loadTask(id));
        if (task)
            return id;
    }
    return -1;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("tovaro-fetch"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Downloads one link through Tovaro's download engine."));
    parser.addHelpOption();
    const QCommandLineOption stateOption(QStringLiteral("state"),
                                         QStringLiteral("Folder for the database and application data."),
                                         QStringLiteral("DIR"));
    const QCommandLineOption cookieOption(QStringLiteral("cookie"), QStringLiteral("Cookie text sent with the requests."),
                                          QStringLiteral("TEXT"));
    const QCommandLineOption headerOption(QStringLiteral("header"),
                                          QStringLiteral("Extra request header 'Name: value' (repeatable)."),
                                          QStringLiteral("HEADER"));
    const QCommandLineOption resumeOption(QStringLiteral("resume"),
                                          QStringLiteral("Resume the unfinished task of the state folder."));
    const QCommandLineOption peerOption(QStringLiteral("peer"),
                                        QStringLiteral("A peer of the torrent to connect to (repeatable)."),
                                        QStringLiteral("HOST:PORT"));
    const QCommandLineOption audioOption(QStringLiteral("audio"),
                                         QStringLiteral("The separate audio stream of a video whose video stream is "
                                                        "URL (a trailing '|codec=NAME' names its codec)."),
                                         QStringLiteral("URL"));
    const QCommandLineOption connectionsOption(QStringLiteral("connections"),
                                               QStringLiteral("Connections per download, 1 to 16 (default 16)."),
                                               QStringLiteral("N"), QStringLiteral("16"));
    const QCommandLineOption limitOption(QStringLiteral("limit"),
                                         QStringLiteral("Global speed limit in KB/s before the start (0: none)."),
                                         QStringLiteral("KBPS"), QStringLiteral("0"));
    const QCommandLineOption limitChangeOption(QStringLiteral("limit-change"),
                                               QStringLiteral("Set the speed limit to KBPS that many seconds after "
                                                              "the start."),
                                               QStringLiteral("SECONDS:KBPS"));
    const QCommandLineOption rateLogOption(QStringLiteral("rate-log"),
                                           QStringLiteral("Write the bytes fetched every 250 ms to FILE."),
                                           QStringLiteral("FILE"));
    QCommandLineOption holdOption(QStringLiteral("hold-sidecar-write"),
                                  QStringLiteral("Tests: the first sidecar write stops before its rename."));
    holdOption.setFlags(QCommandLineOption::HiddenFromHelp);
    parser.addOptions({stateOption, cookieOption, headerOption, peerOption, audioOption, connectionsOption, limitOption,
                       limitChangeOption, rateLogOption, holdOption, resumeOption});
    parser.addPositionalArgument(QStringLiteral("URL"),
                                 QStringLiteral("http or https link, magnet link or .torrent file to fetch."));
    parser.addPositionalArgument(QStringLiteral("FOLDER"), QStringLiteral("Folder the file is saved in."));

    if (!parser.parse(QCoreApplication::arguments()))
        return usageError(parser.errorText(), parser);
    if (parser.isSet(QStringLiteral("help"))) {
        std::fputs(qPrintable(parser.helpText()), stdout);
        return ExitCompleted;
    }
    const QStringList positional = parser.positionalArguments();
    if (positional.size() != 2)
        return usageError(QStringLiteral("expected URL and FOLDER"), parser);

    QString url = positional.at(0);
    const bool isTorrent = url.startsWith(QLatin1String("magnet:"), Qt::CaseInsensitive)
        || url.endsWith(QLatin1String(".torrent"), Qt::CaseInsensitive);
    if (isTorrent) {
        if (!url.startsWith(QLatin1String("magnet:"), Qt::CaseInsensitive) && !url.contains(QLatin1String("://"))) {
            if (!QFileInfo(url).isFile())
                return usageError(QStringLiteral("no such .torrent file: %1").arg(url), parser);
            url = QFileInfo(url).absoluteFilePath();
        }
    } else {
        const QUrl parsedUrl(url, QUrl::StrictMode);
        const QString scheme = parsedUrl.scheme().toLower();
        if (!parsedUrl.isValid() || parsedUrl.host().isEmpty()
            || (scheme != QLatin1String("http") && scheme != QLatin1String("https")))
            return usageError(QStringLiteral("not an http or https link, magnet link or .torrent file"), parser);
    }
    const QString folder = QFileInfo(positional.at(1)).absoluteFilePath();

    struct Peer {
        QString host;
        int port = 0;
    };
    QList<Peer> peers;
    for (const QString &text : parser.values(peerOption)) {
        const qsizetype colon = text.lastIndexOf(QLatin1Char(':'));
        bool ok = false;
        const int port = colon > 0 ? text.mid(colon + 1).toInt(&ok) : 0;
        QString host = colon > 0 ? text.left(colon) : QString();
        if (host.startsWith(QLatin1Char('[')) && host.endsWith(QLatin1Char(']')))
            host = host.mid(1, host.size() - 2);
        if (!ok || port < 1 || port > 65535 || host.isEmpty())
            return usageError(QStringLiteral("malformed peer (expected HOST:PORT): %1").arg(text), parser);
        peers.append({host, port});
    }

    QString audioUrl;
    QString audioCodec;
    if (parser.isSet(audioOption)) {
        audioUrl = parser.value(audioOption);
        const qsizetype codecAt = audioUrl.lastIndexOf(QLatin1String("|codec="));
        if (codecAt >= 0) {
            audioCodec = audioUrl.mid(codecAt + 7);
            audioUrl.truncate(codecAt);
        }
        const QUrl parsedAudio(audioUrl, QUrl::StrictMode);
        if (isTorrent || !parsedAudio.isValid() || parsedAudio.host().isEmpty())
            return usageError(QStringLiteral("--audio takes the http or https link of an audio stream"), parser);
    }

    QString badHeader;
    const std::optional<QString> headersJson = headersJsonFrom(parser.values(headerOption), &badHeader);
    if (!headersJson)
        return usageError(QStringLiteral("malformed header (expected 'Name: value'): %1").arg(badHeader), parser);
    bool connectionsOk = false;
    const int connections = parser.value(connectionsOption).toInt(&connectionsOk);
    if (!connectionsOk || connections < 1 || connections > DownloadEngine::kMaxRanges)
        return usageError(QStringLiteral("--connections takes a number from 1 to 16"), parser);
    bool limitOk = false;
    const qint64 limitKBps = parser.value(limitOption).toLongLong(&limitOk);
    if (!limitOk || limitKBps < 0)
        return usageError(QStringLiteral("--limit takes a number of KB/s (0: none)"), parser);
    qint64 changeAtMs = -1;
    qint64 changedKBps = 0;
    if (parser.isSet(limitChangeOption)) {
        const QStringList parts = parser.value(limitChangeOption).split(QLatin1Char(':'));
        bool secondsOk = false;
        bool kbpsOk = false;
        const double seconds = parts.value(0).toDouble(&secondsOk);
        changedKBps = parts.value(1).toLongLong(&kbpsOk);
        if (parts.size() != 2 || !secondsOk || !kbpsOk || seconds < 0 || changedKBps < 0)
            return usageError(QStringLiteral("--limit-change takes SECONDS:KBPS"), parser);
        changeAtMs = qint64(seconds * 1000);
    }
    std::unique_ptr<QFile> rateLog;
    if (parser.isSet(rateLogOption)) {
        rateLog = std::make_unique<QFile>(parser.value(rateLogOption));
        if (!rateLog->open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text)) {
            printErr(QStringLiteral("cannot write %1").arg(rateLog->fileName()));
            return ExitFailed;
        }
    }
    const QString cookies = parser.value(cookieOption);
    const bool resume = parser.isSet(resumeOption);

    if (parser.isSet(stateOption)) {
        const QString state = QFileInfo(parser.value(stateOption)).absoluteFilePath();
        if (!QDir().mkpath(state)) {
            printErr(QStringLiteral("cannot create the state folder %1").arg(state));
            return ExitFailed;
        }
        // The application data folder becomes <state>/tovaro-fetch.
        qputenv("XDG_DATA_HOME", QFile::encodeName(state));
    }
    if (!QDir().mkpath(folder)) {
        printErr(QStringLiteral("cannot create the folder %1").arg(folder));
        return ExitFailed;
    }

    FetchOwner owner;
    if (!owner.databaseOpen()) {
        printErr(QStringLiteral("cannot open the database"));
        return ExitFailed;
    }
    Database *db = owner.database();

    qint64 resumeId = -1;
    if (resume) {
        db->pauseActiveTasks(true, true, true);
        resumeId = pickStoredTask(db, url);
        if (resumeId < 1) {
            printErr(QStringLiteral("no unfinished task to resume in the state folder"));
            return ExitFailed;
        }
    }

    if (parser.isSet(holdOption)) {
        // The sync of the sidecar's temporary copy stops here for good (the copy is written,
        // not yet renamed into place); the test kills the process meanwhile.
        auto held = std::make_shared<std::atomic<bool>>(false);
        platform::setSyncHook([held, folder](int fd) {
            struct stat synced {};
            if (held->load() || ::fstat(fd, &synced) != 0)
                return true;
            static const QRegularExpression copy(QStringLiteral("\\.part\\.meta\\.[A-Za-z0-9]{6}$"));
            const QStringList names = QDir(folder).entryList(QDir::Files | QDir::Hidden);
            for (const QString &name : names) {
                struct stat entry {};
                if (!copy.match(name).hasMatch()
                    || ::stat(QFile::encodeName(QDir(folder).filePath(name)).constData(), &entry) != 0
                    || entry.st_dev != synced.st_dev || entry.st_ino != synced.st_ino || held->exchange(true))
                    continue;
                std::fputs("sidecar write held\n", stdout);
                std::fflush(stdout);
                for (;;)
                    std::this_thread::sleep_for(std::chrono::seconds(1));
            }
            return true;
        });
    }

    DownloadEngine *engine = owner.createEngine();
    engine->defaultConnections = connections;
    engine->setSpeedLimit(limitKBps * 1024);
    // Torrents stay on loopback: no discovery, TCP only.
    engine->setTorrentLoopbackOnly(true);
    engine->setTorrentSupportEnabled(true);
    QElapsedTimer clock;
    int exitCode = ExitFailed;
    bool ended = false;

    // What this run fetched, as last seen while the task was live (a finished task leaves the
    // engine before the end is reported): the bytes its transfers wrote, or for a torrent how
    // far its progress grew since the run took it up.
    qint64 fetched = 0;
    qint64 torrentBaseline = -1;
    auto noteFetched = [&](qint64 id) {
        const DownloadTask *task = engine->taskById(id);
        if (!task)
            return;
        if (!task->isTorrent) {
            fetched = engine->bytesFetched(id);
            return;
        }
        const qint64 done = std::max<qint64>(task->downloadedBytes, 0);
        if (torrentBaseline < 0)
            torrentBaseline = done;
        fetched = std::max<qint64>(done - torrentBaseline, 0);
    };
    QObject::connect(engine, &DownloadEngine::taskUpdated, &app, [&](qlonglong id) { noteFetched(id); });
    QObject::connect(engine, &DownloadEngine::taskStateChanged, &app, [&](qlonglong id) { noteFetched(id); });

    // Reports the stored row of a task that has ended and leaves the event loop.
    auto finish = [&](qint64 id, int code) {
        if (ended)
            return;
        ended = true;
        exitCode = code;
        const double seconds = double(clock.nsecsElapsed()) / 1e9;
        std::unique_ptr<DownloadTask> row(owner.stored(id));
        const qint64 total = row ? row->totalBytes : -1;
        const double rate = seconds > 0 ? double(fetched) / seconds / (1024.0 * 1024.0) : 0;
        printErr(QStringLiteral("elapsed %1 s, file %2 bytes, %3 bytes fetched in this run (%4 MiB/s)")
                     .arg(seconds, 0, 'f', 3)
                     .arg(total)
                     .arg(fetched)
                     .arg(rate, 0, 'f', 1));
        if (code == ExitCompleted && row) {
            std::fputs(qPrintable(row->fullPath() + QLatin1Char('\n')), stdout);
            std::fflush(stdout);
        } else if (code == ExitFailed) {
            printErr(QStringLiteral("failed: %1").arg(row && !row->errorMessage.isEmpty() ? row->errorMessage
                                                                                          : QStringLiteral("unknown error")));
        } else if (code == ExitPaused) {
            printErr(QStringLiteral("paused: %1").arg(row && !row->errorMessage.isEmpty() ? row->errorMessage
                                                                                          : QStringLiteral("no reason given")));
        }
        QCoreApplication::exit(code);
    };

    // The owner's own connections were made first: when these run, the row is saved (and a
    // finished task already released).
    QObject::connect(engine, &DownloadEngine::taskFinished, &app,
                     [&](qlonglong id, bool ok) { finish(id, ok ? ExitCompleted : ExitFailed); });
    owner.onUrlRefresh = [&](qint64 id, const QString &) { finish(id, ExitPaused); };
    // A task can also end Paused without a refresh request (a failure without recovery while
    // other ranges ran). Nothing here pauses, so a task still Paused one turn later has ended.
    QPointer<DownloadEngine> enginePtr = engine;
    QObject::connect(engine, &DownloadEngine::taskStateChanged, &app, [&, enginePtr](qlonglong id) {
        const DownloadTask *task = enginePtr ? enginePtr->taskById(id) : nullptr;
        // A torrent error fails the task without taskFinished.
        if (task && task->isTorrent && task->status == DownloadTask::Failed) {
            finish(id, ExitFailed);
            return;
        }
        if (!task || task->status != DownloadTask::Paused)
            return;
        QTimer::singleShot(0, &app, [&, enginePtr, id] {
            const DownloadTask *live = enginePtr ? enginePtr->taskById(id) : nullptr;
            if (live && live->status != DownloadTask::Paused)
                return;
            std::unique_ptr<DownloadTask> row(owner.stored(id));
            if (!live && (!row || row->status != DownloadTask::Paused))
                return;
            finish(id, ExitPaused);
        });
    });

    qint64 taskId = -1;
    QTimer rateTimer;
    rateTimer.setInterval(250);
    QObject::connect(&rateTimer, &QTimer::timeout, &app, [&] {
        if (!rateLog || taskId < 1)
            return;
        noteFetched(taskId);
        const DownloadTask *task = engine->taskById(taskId);
        rateLog->write(QStringLiteral("%1 %2 %3 %4\n")
                           .arg(clock.elapsed())
                           .arg(fetched)
                           .arg(task ? task->speedBps : 0.0, 0, 'f', 0)
                           .arg(task ? task->etaSeconds : -1)
                           .toUtf8());
        rateLog->flush();
    });

    QTimer::singleShot(0, &app, [&] {
        clock.start();
        rateTimer.start();
        if (changeAtMs >= 0) {
            QTimer::singleShot(changeAtMs, &app, [&] {
                engine->setSpeedLimit(changedKBps * 1024);
                printErr(QStringLiteral("speed limit %1 KB/s at %2 s")
                             .arg(changedKBps)
                             .arg(double(clock.elapsed()) / 1000.0, 0, 'f', 3));
            });
        }
        qint64 id = -1;
        if (resume) {
            id = resumeId;
            engine->resumeTask(resumeId);
        } else if (isTorrent) {
            bool created = false;
            id = engine->addTorrentTask(url, folder, true, {}, false, false, &created);
            if (id < 1) {
                printErr(QStringLiteral("the torrent could not be added"));
                ended = true;
                QCoreApplication::exit(ExitFailed);
                return;
            }
            // The state folder holds this torrent as finished already: nothing is to come.
            const DownloadTask *existing = engine->taskById(id);
            if (!created && existing && existing->status == DownloadTask::Completed) {
                finish(id, ExitCompleted);
                return;
            }
        } else if (!audioUrl.isEmpty()) {
            id = engine->addTask(url, QString(), folder, false, cookies, *headersJson);
            if (DownloadTask *video = engine->taskById(id)) {
                // As the application makes a video task: two stream files beside the target.
                video->isVideoDownload = true;
                video->audioUrl = audioUrl;
                video->audioCodec = audioCodec;
                video->tempVideoPath = video->fullPath() + QStringLiteral(".video");
                video->tempAudioPath = video->fullPath() + QStringLiteral(".audio");
                engine->startTask(id);
            }
        } else {
            id = engine->addTask(url, QString(), folder, true, cookies, *headersJson);
        }
        taskId = id;
        const DownloadTask *task = id > 0 ? engine->taskById(id) : nullptr;
        if (task && task->isTorrent) {
            noteFetched(id);
            for (const Peer &peer : std::as_const(peers)) {
                if (!engine->connectTorrentPeer(id, peer.host, peer.port))
                    printErr(QStringLiteral("could not connect to %1:%2").arg(peer.host).arg(peer.port));
            }
        }
    });

    const int loopResult = app.exec();
    return ended ? exitCode : loopResult;
}
